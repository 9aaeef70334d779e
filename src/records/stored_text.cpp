/*
 * Rebuilds a string one UTF-8 sequence at a time, substituting a replacement character for each
 * byte that cannot be kept.
 */
#include "records/stored_text.h"

#include "settings/utf8_sequence.h"

namespace brevant::records {

std::string StoredText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8SequenceAt(text, i);
    if (n == 0 || text[i] == '\0') {
      // Three bytes replace one, so the result can outgrow the reserve.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace brevant::records
