// Feeds arbitrary bytes to the reply parser and decodes every completed
// frame; the parser must never read or write outside its body store.
#include <cstddef>
#include <cstdint>

#include "protocol/reply_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brevant::ReplyParser parser;
  parser.ResetParser();
  for (std::size_t i = 0; i < size; ++i) {
    if (parser.Feed(data[i]) == brevant::PARSE_COMPLETE) {
      (void)parser.DecodeReply();
      (void)parser.ExecText();
    }
  }
  return 0;
}
