// Feeds arbitrary bytes from a serial server to the RFC 2217 codec, in
// pieces of arbitrary sizes. The codec must never write more data bytes
// than it was given, and data sent with EncodeData must decode to itself
// however the stream is cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/rfc2217_codec.h"

using brevant::platform::Rfc2217Codec;

namespace {

// Decodes `stream` in pieces whose sizes come from `cuts`.
std::vector<std::uint8_t> DecodeInPieces(Rfc2217Codec& codec,
                                         const std::vector<std::uint8_t>& stream,
                                         const std::uint8_t* cuts, std::size_t cutCount) {
  std::vector<std::uint8_t> out;
  Rfc2217Codec::Bytes reply;
  std::size_t at = 0;
  for (std::size_t i = 0; at < stream.size(); ++i) {
    std::size_t piece = cutCount > 0 ? 1 + cuts[i % cutCount] % 17 : stream.size();
    piece = std::min(piece, stream.size() - at);
    std::vector<std::uint8_t> data(piece + 1, 0xA5);  // one guard byte
    const std::size_t n = codec.Decode(stream.data() + at, piece, data.data(), reply);
    if (n > piece || data[piece] != 0xA5) std::abort();
    out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    at += piece;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t half = size / 2;
  // Whatever a server sends.
  {
    Rfc2217Codec codec;
    (void)codec.Greeting();
    const std::vector<std::uint8_t> stream(data, data + half);
    (void)DecodeInPieces(codec, stream, data + half, size - half);
  }
  // Data the other side encoded comes back as it was sent.
  {
    const std::vector<std::uint8_t> sent(data, data + half);
    Rfc2217Codec::Bytes encoded;
    Rfc2217Codec::EncodeData(sent.data(), sent.size(), encoded);
    Rfc2217Codec codec;
    const std::vector<std::uint8_t> stream(encoded.begin(), encoded.end());
    if (DecodeInPieces(codec, stream, data + half, size - half) != sent) std::abort();
  }
  return 0;
}
