#include "platform/serial_server_session.h"

#include <algorithm>
#include <utility>

namespace brevant::platform {
namespace {

// Bytes taken off the socket at a time; decoding never makes more data
// bytes than it takes.
constexpr std::size_t kReceiveChunk = 512;
// The connection's first data bytes kept for ServerRefusal: a refusal is a
// short line, after the Telnet negotiation at most.
constexpr std::size_t kOpeningBytes = 256;

}  // namespace

SerialServerSession::SerialServerSession(const NetworkPortAddress& address,
                                         ServerConnection& connection)
    : telnet_(address.scheme == NetworkScheme::kRfc2217), connection_(connection) {
  notes_.push_back("Connected to " + NetworkEndpointText(address) +
                   (telnet_ ? " (Telnet, COM-PORT-OPTION)" : " (raw TCP)"));
}

bool SerialServerSession::Greet() {
  if (!telnet_) return true;
  Bytes greeting;
  {
    std::lock_guard lock(codecMutex_);
    greeting = codec_.Greeting();
  }
  return SendAll(greeting, Clock::now() + kServerAnswerTimeout) == WriteStatus::kComplete;
}

void SerialServerSession::SetUpLine() {
  if (!telnet_) return;
  // The server may only be sent the line settings once it has agreed to the
  // COM-PORT-OPTION. What the device sends meanwhile is dropped: the open
  // purges it anyway.
  const bool agreed =
      AwaitServer([this] { return codec_.ComPortAgreed() || codec_.ComPortRefused(); });
  bool refused = false;
  Bytes settings;
  {
    std::lock_guard lock(codecMutex_);
    refused = !codec_.ComPortAgreed();
    settings = codec_.LineSettings(SERIAL_BAUD_RATE);
  }
  if (refused) {
    Note(agreed ? "The server refused the COM-PORT-OPTION; its line settings stay"
                : "The server did not agree to the COM-PORT-OPTION in time; its line "
                  "settings stay");
    return;
  }
  SendAll(settings, Clock::now() + kServerAnswerTimeout);
}

void SerialServerSession::Purge(bool input, bool output) {
  if (!input && !output) return;
  bool answered = false;  // the server answers the purge request
  std::uint32_t answersBefore = 0;
  if (telnet_) {
    Bytes request;
    {
      std::lock_guard lock(codecMutex_);
      answered = codec_.ComPortAgreed();
      request = codec_.PurgeRequest(input, output);
      answersBefore = codec_.PurgeAnswers();
      if (input) held_.clear();
    }
    if (answered &&
        SendAll(request, Clock::now() + kServerAnswerTimeout) != WriteStatus::kComplete) {
      return;
    }
  }
  if (!input) return;
  if (answered) {
    // What the device sent before the purge may still be on its way here:
    // drop it up to the server's answer, which follows it. Data after the
    // answer is kept for the next read.
    DropUntilPurgeAnswer(answersBefore);
  } else {
    DropWhatHasArrived();
  }
}

std::size_t SerialServerSession::TakeHeld(std::uint8_t* data, std::size_t max) {
  std::lock_guard lock(codecMutex_);
  const std::size_t n = std::min(max, held_.size());
  std::copy_n(held_.begin(), n, data);
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

SerialServerSession::Received SerialServerSession::Receive(std::uint8_t* data, std::size_t max) {
  const Decoded decoded = ReceiveAndDecode(data, max);
  return {decoded.count, decoded.error};
}

WriteStatus SerialServerSession::Write(const std::uint8_t* data, std::size_t length,
                                       Clock::time_point deadline) {
  if (!telnet_) return SendAll(data, length, deadline);
  Bytes encoded;
  Rfc2217Codec::EncodeData(data, length, encoded);
  return SendAll(encoded, deadline);
}

void SerialServerSession::Close(bool purge) {
  if (!purge || !telnet_) return;
  Bytes request;
  {
    std::lock_guard lock(codecMutex_);
    if (codec_.ComPortAgreed()) request = codec_.PurgeRequest(true, true);
  }
  // Best effort: a deadline that has already passed sends what the socket
  // takes at once; the connection ends right after.
  if (!request.empty()) SendAll(request, Clock::now());
}

std::vector<std::string> SerialServerSession::TakeNotes() {
  std::lock_guard lock(notesMutex_);
  return std::exchange(notes_, {});
}

SerialServerSession::Decoded SerialServerSession::ReceiveAndDecode(std::uint8_t* data,
                                                                   std::size_t max) {
  Bytes reply;
  Decoded decoded;
  {
    // One receive and its decoding at a time, so that the stream is decoded
    // in order whichever thread reads it.
    std::lock_guard lock(codecMutex_);
    std::uint8_t raw[kReceiveChunk];
    const std::size_t want = std::min(max, sizeof raw);
    const Received received = connection_.ReceiveNow(telnet_ ? raw : data, want);
    decoded.took = received.count;
    decoded.error = received.error;
    if (received.error != 0 || received.count == 0) return decoded;
    decoded.count = telnet_ ? codec_.Decode(raw, received.count, data, reply) : received.count;
    const std::size_t keep = std::min(decoded.count, kOpeningBytes - opening_.size());
    opening_.insert(opening_.end(), data, data + keep);
  }
  if (!reply.empty()) SendAll(reply, Clock::now() + kServerAnswerTimeout);
  return decoded;
}

void SerialServerSession::DropUntilPurgeAnswer(std::uint32_t answersBefore) {
  const Clock::time_point deadline = Clock::now() + kServerAnswerTimeout;
  std::uint8_t scratch[kReceiveChunk];
  for (;;) {
    if (!connection_.WaitReadable(deadline)) return;
    const Decoded decoded = ReceiveAndDecode(scratch, sizeof scratch);
    if (decoded.error != 0) return;
    std::lock_guard lock(codecMutex_);
    if (codec_.PurgeAnswers() == answersBefore) continue;
    const std::size_t at = codec_.PurgeAnswerAt().value_or(decoded.count);
    held_.assign(scratch + at, scratch + decoded.count);
    return;
  }
}

void SerialServerSession::DropWhatHasArrived() {
  std::uint8_t scratch[kReceiveChunk];
  for (int round = 0; round < 64; ++round) {
    const Decoded decoded = ReceiveAndDecode(scratch, sizeof scratch);
    if (decoded.error != 0 || decoded.took == 0) return;
  }
}

// Reads and decodes until `done` holds, the connection ends, the device is
// closing, or kServerAnswerTimeout passes. Data bytes are dropped.
template <class Done>
bool SerialServerSession::AwaitServer(Done done) {
  const Clock::time_point deadline = Clock::now() + kServerAnswerTimeout;
  std::uint8_t scratch[kReceiveChunk];
  for (;;) {
    {
      std::lock_guard lock(codecMutex_);
      if (done()) return true;
    }
    if (!connection_.WaitReadable(deadline)) return false;
    if (ReceiveAndDecode(scratch, sizeof scratch).error != 0) return false;
  }
}

// One sender at a time, so that a frame and a Telnet answer never
// interleave.
WriteStatus SerialServerSession::SendAll(const std::uint8_t* data, std::size_t length,
                                         Clock::time_point deadline) {
  std::lock_guard lock(sendMutex_);
  return connection_.Send(data, length, deadline);
}

std::string SerialServerSession::ServerRefusal() {
  std::string said;
  {
    std::lock_guard lock(codecMutex_);
    said.assign(opening_.begin(), opening_.end());
  }
  const auto at = said.find("already in use");
  if (at == std::string::npos) return {};
  // The line, from its start (after a comma the server put before it).
  const auto lineStart = said.find_last_of("\r\n", at);
  auto start = lineStart == std::string::npos ? 0 : lineStart + 1;
  if (const auto comma = said.rfind(',', at); comma != std::string::npos && comma >= start) {
    start = comma + 1;
  }
  const auto end = said.find_first_of("\r\n", at);
  return said.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void SerialServerSession::Note(std::string text) {
  std::lock_guard lock(notesMutex_);
  notes_.push_back(std::move(text));
}

}  // namespace brevant::platform
