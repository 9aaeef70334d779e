/*
 * Turns update events into lines stamped with the seconds since start_, in two levels of detail.
 * DetailLines::For gives nothing at level 0 or below, sentences from Words at level 1, and from
 * level 2 also the frames as hex through FrameLine. The two kinds take their time from different
 * sources: a frame from its event, a sentence from the clock when For runs. For should therefore
 * be called as soon as an event arrives, or the sentences are stamped late.
 */
#include "cli/terminal/detail_lines.h"

#include <cstdio>
#include <type_traits>
#include <variant>

namespace brevant::cli {
namespace {

// Not padded: 10 becomes 0xA. The longest text, 0x and eight digits, fits the buffer with its
// terminator.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string Mode(std::uint8_t mode) {
  return "system mode " + std::to_string(mode);
}

// The words of an update event at -v; none for those that only the window
// shows, those the progress line shows, and the frames.
std::optional<std::string> Words(const UpdateEvent& event) {
  // The lambda names its return type because std::visit needs the same one for every event type,
  // while the branches return strings or nullopt.
  return std::visit(
      [](const auto& e) -> std::optional<std::string> {
        using T = std::decay_t<decltype(e)>;
        // The chain is resolved at compile time for each event type and the other branches are
        // discarded. With a plain `if` it would not compile, since the branches read members that
        // other event types lack.
        if constexpr (std::is_same_v<T, ev::PortOpening>) {
          return "opening port " + e.name;
        } else if constexpr (std::is_same_v<T, ev::PortOpened>) {
          return "port " + e.name + " open";
        } else if constexpr (std::is_same_v<T, ev::PortOpenFailed>) {
          return "port " + e.name + " not opened: " + e.systemText +
                 (e.reason.empty() ? "" : " (" + e.reason + ")");
        } else if constexpr (std::is_same_v<T, ev::PortClosed>) {
          return std::string("port closed");
        } else if constexpr (std::is_same_v<T, ev::DfuOn>) {
          return std::string("the device answered: DFU mode on");
        } else if constexpr (std::is_same_v<T, ev::DfuOff>) {
          return std::string("the device answered: DFU mode off");
        } else if constexpr (std::is_same_v<T, ev::ExecuteInformation>) {
          return "the device announced itself (announcement " + std::to_string(e.announcement) +
                 "): execute text '" + e.text + "'";
        } else if constexpr (std::is_same_v<T, ev::UpdateReady>) {
          return std::string("the device is ready for an update");
        } else if constexpr (std::is_same_v<T, ev::ReplyRejected>) {
          // The system mode is worded only for REPLY_SYS_MODE; any other reply is shown by its
          // code.
          return e.reply == REPLY_SYS_MODE ? "the device reports " + Mode(e.systemMode)
                                           : "a reply with nothing to do: " + Hex(e.reply);
        } else if constexpr (std::is_same_v<T, ev::StartRefused>) {
          return std::string("the update was not started: no image it can take");
        } else if constexpr (std::is_same_v<T, ev::EraseRefused>) {
          return "no erase sent: the device is in " + Mode(e.systemMode);
        } else if constexpr (std::is_same_v<T, ev::RestartedBeforeErase>) {
          return "no erase sent: the device announced itself again (announcement " +
                 std::to_string(e.announcement) + ")";
        } else if constexpr (std::is_same_v<T, ev::StartAccepted>) {
          return std::string("sending the erase");
        } else if constexpr (std::is_same_v<T, ev::EraseStarted>) {
          return std::string("erase sent; waiting for its answer");
        } else if constexpr (std::is_same_v<T, ev::Erased>) {
          return "the device answered the erase (" + Mode(e.systemMode) + "); " +
                 std::to_string(e.imageSize) + " bytes to send";
        } else if constexpr (std::is_same_v<T, ev::EraseFailed>) {
          return std::string("the device refused the erase");
        } else if constexpr (std::is_same_v<T, ev::BlockRefused>) {
          return "the device refused block " + std::to_string(e.block);
        } else if constexpr (std::is_same_v<T, ev::Finished>) {
          return "every block acknowledged: " + std::to_string(e.blocks) + " blocks, " +
                 std::to_string(e.bytes) + " bytes";
        } else if constexpr (std::is_same_v<T, ev::TimedOut>) {
          return std::string("no answer in time: the guard timer ran out");
        } else if constexpr (std::is_same_v<T, ev::ProtocolError>) {
          return "a reply that answers nothing sent: " + Hex(e.reply) + " after " +
                 std::to_string(e.blocksAcknowledged) + " blocks";
        } else if constexpr (std::is_same_v<T, ev::DeviceRestarted>) {
          return "the device announced itself again during the update: '" + e.text + "'";
        } else if constexpr (std::is_same_v<T, ev::ConnectionClosed>) {
          return "the connection to " + e.endpoint + " closed" +
                 (e.serverRefusal.empty() ? "" : ": the serial server says: " + e.serverRefusal);
        } else if constexpr (std::is_same_v<T, ev::SystemModeInTransfer>) {
          return "the device reports " + Mode(e.systemMode) + " during the transfer";
        } else {
          // An event type without a branch above ends up here, so a newly added one compiles
          // without complaint and shows nothing until it gets its words.
          return std::nullopt;
        }
      },
      event);
}

}  // namespace

std::string FrameLine(double secondsSinceStart, bool sent, const std::vector<std::uint8_t>& bytes) {
  char head[32];
  // Sent bytes 01 and AF at 1.25 s give "+1.250 > 01 AF"; the same bytes received have < in place
  // of >. With no bytes the line is the head alone.
  std::snprintf(head, sizeof head, "+%.3f %c", secondsSinceStart, sent ? '>' : '<');
  std::string line = head;
  for (const std::uint8_t b : bytes) {
    // Exactly a space, two digits and the terminator; a byte never needs more than two hex digits.
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", b);
    line += hex;
  }
  return line;
}

std::optional<std::string> DetailLines::For(const UpdateEvent& event) const {
  if (level_ <= 0) return std::nullopt;
  // start_ has to come from the steady clock too, as the subtraction needs both times from one
  // clock. Changes to the system's time don't disturb the figures.
  const auto since = [&](std::chrono::steady_clock::time_point at) {
    return std::chrono::duration<double>(at - start_).count();
  };
  // Frames are handled before Words, which has no text for them. Below level 2 they end here;
  // otherwise the line carries the event's own time, however late it is formatted.
  if (const auto* f = std::get_if<ev::FrameSent>(&event)) {
    if (level_ < 2) return std::nullopt;
    return FrameLine(since(f->at), true, f->bytes);
  }
  if (const auto* f = std::get_if<ev::FrameReceived>(&event)) {
    if (level_ < 2) return std::nullopt;
    return FrameLine(since(f->at), false, f->bytes);
  }
  // Asked first, so that an event without words returns none rather than a bare time.
  auto words = Words(event);
  if (!words) return std::nullopt;
  char head[32];
  // This is the time of the call: an event handled 0.2 s late is stamped 0.2 s late. A frame's
  // line printed after this one can therefore show an earlier time.
  std::snprintf(head, sizeof head, "+%.3f ", since(std::chrono::steady_clock::now()));
  return head + *words;
}

}  // namespace brevant::cli
