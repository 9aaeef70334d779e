/*
 * Compares the text after the last dot with "hex", in whichever character type the platform's
 * paths use.
 */
#include "image/image_kind.h"

#include <string_view>

namespace brevant {
namespace {

template <class Ch>
bool ExtensionIsHex(std::basic_string_view<Ch> text) {
  const auto dot = text.rfind(Ch('.'));
  // The dot may belong to a directory: "a.b/hex" gives "b/hex", which does not match, while plain
  // "hex" does.
  const auto ext = dot == std::basic_string_view<Ch>::npos ? text : text.substr(dot + 1);
  if (ext.size() != 3) return false;
  const char want[] = "hex";
  for (std::size_t i = 0; i < 3; ++i) {
    Ch c = ext[i];
    if (c >= Ch('A') && c <= Ch('Z')) c = static_cast<Ch>(c - Ch('A') + Ch('a'));
    if (c != Ch(want[i])) return false;
  }
  return true;
}

}  // namespace

bool IsIntelHexPath(const std::filesystem::path& path) {
  using Ch = std::filesystem::path::value_type;
  return ExtensionIsHex(std::basic_string_view<Ch>(path.native()));
}

}  // namespace brevant
