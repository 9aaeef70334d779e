#include "image/image_kind.h"

#include <string>
#include <string_view>

#include "image/image_info.h"

namespace brevant {
namespace {

// The extension in lower case; empty when it is longer than any we know or
// holds a character that is no ASCII letter or digit.
template <class Ch>
std::string Extension(std::basic_string_view<Ch> text) {
  const auto dot = text.rfind(Ch('.'));
  const auto ext = dot == std::basic_string_view<Ch>::npos ? text : text.substr(dot + 1);
  if (ext.size() > 4) return {};
  std::string lower;
  for (Ch c : ext) {
    if (c >= Ch('A') && c <= Ch('Z')) c = static_cast<Ch>(c - Ch('A') + Ch('a'));
    if (!((c >= Ch('a') && c <= Ch('z')) || (c >= Ch('0') && c <= Ch('9')))) return {};
    lower += static_cast<char>(c);
  }
  return lower;
}

}  // namespace

std::int32_t ImageKindOfPath(const std::filesystem::path& path) {
  using Ch = std::filesystem::path::value_type;
  const std::string ext = Extension(std::basic_string_view<Ch>(path.native()));
  if (ext == "hex") return kImageHex;
  if (ext == "srec" || ext == "s19" || ext == "s28" || ext == "s37" || ext == "mot") {
    return kImageSrec;
  }
  if (ext == "elf" || ext == "axf" || ext == "out") return kImageElf;
  return kImageRaw;
}

bool IsIntelHexPath(const std::filesystem::path& path) {
  return ImageKindOfPath(path) == kImageHex;
}

const char* ImageKindName(std::int32_t kind) {
  switch (kind) {
    case kImageHex:
      return "hex";
    case kImageSrec:
      return "srec";
    case kImageElf:
      return "elf";
    default:
      return "raw";
  }
}

}  // namespace brevant
