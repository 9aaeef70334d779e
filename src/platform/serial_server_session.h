#pragma once
// The session with a serial server over one TCP connection, apart from the
// socket: "tcp://" passes the byte stream as it is; "rfc2217://" runs a
// Telnet session with the COM-PORT-OPTION (Rfc2217Codec): the greeting, the
// line settings once the server has agreed to the option, purges answered
// by the server, escaping of data bytes and the answers owed to the server.
// Portable: each OS's network device (posix/network_serial_device.cpp,
// win32/network_serial_device.cpp) implements ServerConnection on its socket
// and keeps its own waits for a pending read, for close and interrupt.
//
// Who owns which wait: the server's agreement to the COM-PORT-OPTION and its
// answer to an input purge are bounded by kServerAnswerTimeout, a write by
// its caller's deadline.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/network_port_name.h"
#include "platform/rfc2217_codec.h"
#include "platform/serial_device.h"

namespace brevant::platform {

// What the session asks of its socket.
class ServerConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // What one receive took off the socket: `count` bytes, or, with `error`
  // nonzero, the system code of a connection that has ended (the server
  // closed or reset it). Neither: nothing there now.
  struct Received {
    std::size_t count = 0;
    int error = 0;
  };

  virtual ~ServerConnection() = default;

  // Sends every byte, waiting for room until `deadline`; Aborted once the
  // device is closing. Calls never overlap (the session sends one at a time).
  virtual WriteStatus Send(const std::uint8_t* data, std::size_t length,
                           Clock::time_point deadline) = 0;

  // Waits until the socket may have something to receive (data or the
  // connection's end): true; false when `deadline` passes or the device is
  // closing first.
  virtual bool WaitReadable(Clock::time_point deadline) = 0;

  // Takes what the socket holds now, at most `max` bytes, without waiting.
  // Calls never overlap (the session receives one at a time).
  virtual Received ReceiveNow(std::uint8_t* data, std::size_t max) = 0;
};

class SerialServerSession {
 public:
  using Clock = ServerConnection::Clock;
  using Bytes = std::vector<std::uint8_t>;
  using Received = ServerConnection::Received;

  static constexpr std::chrono::milliseconds kServerAnswerTimeout{1000};

  // Notes "Connected to HOST:PORT" with the kind of session.
  SerialServerSession(const NetworkPortAddress& address, ServerConnection& connection);

  // Opens the Telnet session: offers and requests of the options. False when
  // the greeting could not be sent.
  bool Greet();

  // Sends the line settings once the server has agreed to the
  // COM-PORT-OPTION; notes a refusal, or no answer within
  // kServerAnswerTimeout. What the device sends meanwhile is dropped.
  void SetUpLine();

  // Discards what the server holds in the chosen directions and, for input,
  // what is on its way here (SerialDevice::Purge).
  void Purge(bool input, bool output);

  // Data that came with the answer to a purge and has not been read: copies
  // up to `max` bytes of it to `data` and returns their number.
  std::size_t TakeHeld(std::uint8_t* data, std::size_t max);

  // Takes what the socket holds now and decodes it: at most `max` data bytes
  // into `data` (`count`, which may be 0 when only Telnet commands came).
  // Answers owed to the server go out at once. `error` is nonzero once the
  // connection has ended.
  Received Receive(std::uint8_t* data, std::size_t max);

  // Sends `length` data bytes, escaped in a Telnet session, by `deadline`.
  WriteStatus Write(const std::uint8_t* data, std::size_t length, Clock::time_point deadline);

  // The last words before the socket closes: asks the server to purge both
  // directions when `purge` is set and it agreed to the option; best effort,
  // without waiting.
  void Close(bool purge);

  // Hands the notes gathered since the last call over once.
  std::vector<std::string> TakeNotes();

  // The line of the connection's first data bytes in which the server says
  // that another client has its port ("Port already in use", "Port's device
  // already in use"), as a server answers a connection it refuses before it
  // closes it; empty when none came. Nothing waits for it: the connection's
  // end, whenever it comes, shows what came before.
  std::string ServerRefusal();

 private:
  struct Decoded {
    std::size_t count = 0;  // data bytes
    std::size_t took = 0;   // bytes that came off the socket
    int error = 0;
  };

  Decoded ReceiveAndDecode(std::uint8_t* data, std::size_t max);
  void DropUntilPurgeAnswer(std::uint32_t answersBefore);
  void DropWhatHasArrived();
  template <class Done>
  bool AwaitServer(Done done);
  WriteStatus SendAll(const std::uint8_t* data, std::size_t length, Clock::time_point deadline);
  WriteStatus SendAll(const Bytes& bytes, Clock::time_point deadline) {
    return SendAll(bytes.data(), bytes.size(), deadline);
  }
  void Note(std::string text);

  const bool telnet_;
  ServerConnection& connection_;

  std::mutex codecMutex_;  // the codec, and each receive with its decoding
  Rfc2217Codec codec_;
  Bytes held_;            // data received with a purge answer, not yet read
  Bytes opening_;         // the connection's first data bytes (kOpeningBytes), under codecMutex_
  std::mutex sendMutex_;  // one sender at a time
  std::mutex notesMutex_;
  std::vector<std::string> notes_;
};

}  // namespace brevant::platform
