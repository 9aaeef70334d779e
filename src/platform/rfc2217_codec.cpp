/*
 * Builds the Telnet byte sequences a client sends to a serial server and takes apart what comes
 * back. Decode drives a state machine one byte at a time: plain bytes go to the caller's buffer, a
 * finished option request to Negotiate, a finished subnegotiation to EndSubnegotiation. Greeting
 * fills the same option tables that Negotiate consults, so it has to run before the server's
 * answers are decoded. The parse state and tables carry over between calls, so one object serves
 * one connection.
 */
#include "platform/rfc2217_codec.h"

namespace brevant::platform {
namespace {

// Subnegotiations carry a handful of bytes; anything longer is cut here.
constexpr std::size_t kMaxSub = 64;

// Bytes are appended one at a time: inserting a braced list trips a
// false out-of-bounds warning of GCC 12 at -O3.
void Append(Rfc2217Codec::Bytes& out, std::initializer_list<std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) out.push_back(b);
}

void Command(Rfc2217Codec::Bytes& out, std::uint8_t verb, std::uint8_t option) {
  Append(out, {Rfc2217Codec::IAC, verb, option});
}

// Frames one command as IAC SB 44, command, value, IAC SE. A value byte of 255 is doubled, since a
// lone one would be read as the start of the end mark: the value 0, 255 goes out as 0, 255, 255.
void ComPortCommand(Rfc2217Codec::Bytes& out, std::uint8_t command,
                    std::initializer_list<std::uint8_t> value) {
  Append(out, {Rfc2217Codec::IAC, Rfc2217Codec::SB, Rfc2217Codec::OPT_COM_PORT, command});
  for (const std::uint8_t b : value) {
    out.push_back(b);
    if (b == Rfc2217Codec::IAC) out.push_back(b);
  }
  Append(out, {Rfc2217Codec::IAC, Rfc2217Codec::SE});
}

}  // namespace

Rfc2217Codec::Bytes Rfc2217Codec::Greeting() {
  Bytes out;
  for (const std::uint8_t option : {OPT_BINARY, OPT_SGA, OPT_COM_PORT}) {
    Command(out, WILL, option);
    // Marked before any answer arrives, so the server's DO finds the option already on and
    // Negotiate sends no second WILL.
    ours_[option] = true;
  }
  for (const std::uint8_t option : {OPT_BINARY, OPT_SGA}) {
    Command(out, DO, option);
    theirs_[option] = true;
  }
  return out;
}

Rfc2217Codec::Bytes Rfc2217Codec::LineSettings(std::uint32_t baud) const {
  Bytes out;
  // The rate goes out high byte first: 115200 becomes 0, 1, 194, 0.
  ComPortCommand(out, SET_BAUDRATE,
                 {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                  static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)});
  ComPortCommand(out, SET_DATASIZE, {8});
  ComPortCommand(out, SET_PARITY, {PARITY_NONE});
  ComPortCommand(out, SET_STOPSIZE, {STOPSIZE_1});
  ComPortCommand(out, SET_CONTROL, {CONTROL_DTR_OFF});
  return out;
}

Rfc2217Codec::Bytes Rfc2217Codec::PurgeRequest(bool input, bool output) const {
  Bytes out;
  if (!input && !output) return out;
  ComPortCommand(out, PURGE_DATA,
                 {input && output ? PURGE_BOTH : (input ? PURGE_RECEIVE : PURGE_TRANSMIT)});
  return out;
}

void Rfc2217Codec::EncodeData(const std::uint8_t* data, std::size_t length, Bytes& out) {
  // The extra sixteenth is room for doubled bytes; data with more of them just makes the vector
  // grow.
  out.reserve(out.size() + length + length / 16);
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(data[i]);
    if (data[i] == IAC) out.push_back(IAC);
  }
}

bool Rfc2217Codec::WeAccept(std::uint8_t option) {
  return option == OPT_BINARY || option == OPT_SGA || option == OPT_COM_PORT;
}

bool Rfc2217Codec::TheyMay(std::uint8_t option) {
  return option == OPT_BINARY || option == OPT_SGA;
}

void Rfc2217Codec::Negotiate(std::uint8_t verb, std::uint8_t option, Bytes& reply) {
  switch (verb) {
    case DO:
      // Recorded apart from the reply, because after Greeting the option is already on and this DO
      // gets no answer.
      if (option == OPT_COM_PORT) comPortAgreed_ = true;
      if (!WeAccept(option)) {
        Command(reply, WONT, option);
      } else if (!ours_[option]) {
        ours_[option] = true;
        Command(reply, WILL, option);
      }
      break;
    case DONT:
      if (option == OPT_COM_PORT) {
        comPortRefused_ = true;
        comPortAgreed_ = false;
      }
      if (ours_[option]) {
        ours_[option] = false;
        Command(reply, WONT, option);
      }
      break;
    case WILL:
      if (!TheyMay(option)) {
        Command(reply, DONT, option);
      } else if (!theirs_[option]) {
        theirs_[option] = true;
        Command(reply, DO, option);
      }
      break;
    case WONT:
      if (theirs_[option]) {
        theirs_[option] = false;
        Command(reply, DONT, option);
      }
      break;
    default:
      break;
  }
}

void Rfc2217Codec::EndSubnegotiation() {
  if (sub_.size() >= 2 && sub_[0] == OPT_COM_PORT) {
    const std::uint8_t command = sub_[1];
    // Six bytes are the option, the command 101 and a four-byte rate; any other length leaves
    // serverBaud_ as it was.
    if (command == SERVER_OFFSET + SET_BAUDRATE && sub_.size() == 6) {
      serverBaud_ = (std::uint32_t{sub_[2]} << 24) | (std::uint32_t{sub_[3]} << 16) |
                    (std::uint32_t{sub_[4]} << 8) | std::uint32_t{sub_[5]};
    } else if (command == SERVER_OFFSET + PURGE_DATA) {
      ++purgeAnswers_;
      purgeAnswerAt_ = decoded_;
    }
  }
  sub_.clear();
}

std::size_t Rfc2217Codec::Decode(const std::uint8_t* in, std::size_t length, std::uint8_t* data,
                                 Bytes& reply) {
  std::size_t count = 0;
  purgeAnswerAt_.reset();
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = in[i];
    // Taken before this byte is handled, so a purge answer ending here knows its place in the
    // data: after 5 data bytes, purgeAnswerAt_ becomes 5.
    decoded_ = count;
    switch (state_) {
      case State::kData:
        if (b == IAC) {
          state_ = State::kCommand;
        } else {
          // An input byte stores at most one data byte, so count cannot pass length: 65, 255, 255,
          // 66 yields 65, 255, 66.
          data[count++] = b;
        }
        break;
      case State::kCommand:
        if (b == IAC) {
          data[count++] = b;  // an escaped data byte 0xFF
          state_ = State::kData;
        } else if (b == WILL || b == WONT || b == DO || b == DONT) {
          verb_ = b;
          state_ = State::kOption;
        } else if (b == SB) {
          sub_.clear();
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // NOP, GA, BRK, DM and the like: nothing to do
        }
        break;
      case State::kOption:
        Negotiate(verb_, b, reply);
        state_ = State::kData;
        break;
      case State::kSub:
        if (b == IAC) {
          state_ = State::kSubCommand;
        } else if (sub_.size() < kMaxSub) {
          // Bytes past the limit are dropped but the state stays, so the closing IAC SE is still
          // found.
          sub_.push_back(b);
        }
        break;
      case State::kSubCommand:
        if (b == SE) {
          EndSubnegotiation();
          state_ = State::kData;
        } else {
          // IAC IAC is an escaped 0xFF; any other byte after IAC is a
          // malformed end, kept as a value byte.
          if (sub_.size() < kMaxSub) sub_.push_back(b);
          state_ = State::kSub;
        }
        break;
    }
  }
  return count;
}

}  // namespace brevant::platform
