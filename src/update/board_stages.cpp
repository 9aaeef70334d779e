// The facts of a run, gathered from its update events (board_stages.h).

#include "update/board_stages.h"

#include <type_traits>
#include <variant>

namespace brevant {

// Folds one event into the facts; an event without a branch here changes nothing. Events must come
// in the order they happened, since several facts keep the latest value and others depend on the
// transfer having ended.
void ApplyEvent(BoardSeen& seen, const UpdateEvent& event) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ev::PortOpened>) {
          seen.portOpened = true;
        } else if constexpr (std::is_same_v<T, ev::PortOpenFailed>) {
          seen.portFailure = x;
        } else if constexpr (std::is_same_v<T, ev::ImageLoadFailed>) {
          seen.imageError = x.error;
        } else if constexpr (std::is_same_v<T, ev::UpdateReady>) {
          seen.ready = true;
        } else if constexpr (std::is_same_v<T, ev::ExecuteInformation>) {
          seen.exec = true;
          seen.announcement = x.announcement;
          // A new announcement replaces whatever mode was known before; a refusal that follows it
          // sets the mode again below.
          seen.systemMode = 0;
          seen.systemModeKnown = true;
        } else if constexpr (std::is_same_v<T, ev::DfuOn>) {
          seen.dfuOn = true;
          // The two flags exclude each other, so the latest answer wins.
          seen.dfuOff = false;
        } else if constexpr (std::is_same_v<T, ev::DfuOff>) {
          seen.dfuOff = true;
          seen.dfuOn = false;
        } else if constexpr (std::is_same_v<T, ev::ReplyRejected>) {
          if (x.reply == REPLY_SYS_MODE) {
            seen.systemMode = x.systemMode;
            seen.systemModeKnown = true;
          }
        } else if constexpr (std::is_same_v<T, ev::Erased>) {
          // An acknowledgement that carries a nonzero system mode does not count as an erase, so
          // the driver does not move on to the blocks.
          seen.erased = x.systemMode == 0;
        } else if constexpr (std::is_same_v<T, ev::BlockAcknowledged>) {
          // The event carries a running total, so it is assigned, not added.
          seen.bytes = x.bytes;
          seen.anyAck = true;
        } else if constexpr (std::is_same_v<T, ev::Finished>) {
          seen.bytes = x.bytes;
        } else if constexpr (std::is_same_v<T, ev::ProtocolError> ||
                             std::is_same_v<T, ev::DeviceRestarted>) {
          // Before the transfer's end these are left to TransferEnded, which carries the cause;
          // after it they show that the device answered once more.
          if (seen.ended) seen.answeredAfterEnd = x;
        } else if constexpr (std::is_same_v<T, ev::TransferEnded>) {
          // The first end of the awaited transfer stands. While transfer 2 is awaited, a late end
          // numbered 1 is ignored, so an earlier attempt cannot end the retry.
          if (x.transfer == seen.transfer && !seen.ended) seen.ended = x;
        } else if constexpr (std::is_same_v<T, ev::ConnectionClosed>) {
          seen.connectionClosed = x;
        }
      },
      event);
}

}  // namespace brevant
