#pragma once
// The byte level of a Telnet session with the COM-PORT-OPTION, as a serial
// server speaks it: what to send to set up the session and the line, how data
// bytes are escaped on the way out, and how received bytes split into data,
// option negotiation and the server's answers. Pure: bytes in, bytes out; the
// caller owns the socket.
//
// Negotiation: the client offers and asks for BINARY (so that no byte is
// translated) and SUPPRESS-GO-AHEAD both ways, and offers COM-PORT-OPTION.
// Every other option is refused. A request is answered only when it changes
// an option's state, so two sides never loop.
//
// Data: 0xFF is the Telnet command byte, so a data byte 0xFF travels as
// 0xFF 0xFF in both directions; inside a subnegotiation the same holds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace brevant::platform {

class Rfc2217Codec {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // Telnet command bytes and options.
  static constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                                SE = 240;
  static constexpr std::uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_COM_PORT = 44;
  // COM-PORT-OPTION commands from the client; the server answers with the
  // same command plus SERVER_OFFSET.
  static constexpr std::uint8_t SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3,
                                SET_STOPSIZE = 4, SET_CONTROL = 5, PURGE_DATA = 12;
  static constexpr std::uint8_t SERVER_OFFSET = 100;
  static constexpr std::uint8_t PARITY_NONE = 1, STOPSIZE_1 = 1, CONTROL_DTR_OFF = 9;
  static constexpr std::uint8_t PURGE_RECEIVE = 1, PURGE_TRANSMIT = 2, PURGE_BOTH = 3;

  // The opening offers and requests; marks them as agreed from this side.
  Bytes Greeting();

  // The line settings: `baud`, 8 data bits, no parity, one stop bit, DTR off.
  Bytes LineSettings(std::uint32_t baud) const;

  // Asks the server to discard what it holds: `input` is what the device
  // sent and the server has not yet passed on, `output` what the server has
  // not yet written to the device. Empty when neither is asked for.
  Bytes PurgeRequest(bool input, bool output) const;

  // Appends `data` to `out`, every 0xFF doubled.
  static void EncodeData(const std::uint8_t* data, std::size_t length, Bytes& out);

  // Decodes received bytes: the data bytes go to `data` (never more than
  // `length` of them), answers owed to the server are appended to `reply`.
  // Returns the number of data bytes. A sequence split across calls is
  // carried over.
  std::size_t Decode(const std::uint8_t* in, std::size_t length, std::uint8_t* data, Bytes& reply);

  // What the server has told so far.
  bool ComPortAgreed() const { return comPortAgreed_; }    // it sent DO COM-PORT-OPTION
  bool ComPortRefused() const { return comPortRefused_; }  // it sent DONT COM-PORT-OPTION
  std::optional<std::uint32_t> ServerBaud() const { return serverBaud_; }
  // How many purge answers the server has sent.
  std::uint32_t PurgeAnswers() const { return purgeAnswers_; }
  // Where the last purge answer ended within the data of the latest Decode
  // call: the data bytes before it were sent before the purge. Empty when
  // that call decoded no purge answer.
  std::optional<std::size_t> PurgeAnswerAt() const { return purgeAnswerAt_; }

 private:
  enum class State { kData, kCommand, kOption, kSub, kSubCommand };

  static bool WeAccept(std::uint8_t option);  // options this side performs
  static bool TheyMay(std::uint8_t option);   // options the server may perform
  void Negotiate(std::uint8_t verb, std::uint8_t option, Bytes& reply);
  void EndSubnegotiation();

  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  Bytes sub_;                       // the subnegotiation being received, without IAC SB and IAC SE
  std::array<bool, 256> ours_{};    // options this side performs
  std::array<bool, 256> theirs_{};  // options the server performs
  bool comPortAgreed_ = false;
  bool comPortRefused_ = false;
  std::optional<std::uint32_t> serverBaud_;
  std::uint32_t purgeAnswers_ = 0;
  std::optional<std::size_t> purgeAnswerAt_;
  std::size_t decoded_ = 0;  // data bytes so far in the current Decode call
};

}  // namespace brevant::platform
