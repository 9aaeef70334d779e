// The facts of a run, gathered from its update events (board_stages.h).

#include "update/board_stages.h"

#include <type_traits>
#include <variant>

namespace brevant {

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
          seen.systemMode = 0;
          seen.systemModeKnown = true;
        } else if constexpr (std::is_same_v<T, ev::DfuOn>) {
          seen.dfuOn = true;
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
          seen.erased = x;
        } else if constexpr (std::is_same_v<T, ev::EraseRefused>) {
          seen.eraseRefused = x.systemMode;
        } else if constexpr (std::is_same_v<T, ev::EraseFailed>) {
          seen.eraseFailed = true;
        } else if constexpr (std::is_same_v<T, ev::BlockAcknowledged>) {
          seen.bytes = x.bytes;
          seen.lastBlock = x.block;
          seen.anyAck = true;
        } else if constexpr (std::is_same_v<T, ev::BlockRefused>) {
          seen.refusedBlock = x.block;
        } else if constexpr (std::is_same_v<T, ev::Finished>) {
          seen.finished = true;
          seen.bytes = x.bytes;
          seen.finishedBlocks = x.blocks;
        } else if constexpr (std::is_same_v<T, ev::ProtocolError>) {
          seen.protocolError = x;
        } else if constexpr (std::is_same_v<T, ev::DeviceRestarted>) {
          seen.restarted = true;
        } else if constexpr (std::is_same_v<T, ev::RestartedBeforeErase>) {
          seen.restartedBeforeErase = x.announcement;
        } else if constexpr (std::is_same_v<T, ev::SystemModeInTransfer>) {
          seen.systemModeInTransfer = x;
        } else if constexpr (std::is_same_v<T, ev::ConnectionClosed>) {
          seen.connectionClosed = x;
        } else if constexpr (std::is_same_v<T, ev::TimedOut>) {
          seen.timedOut = x.timer;
        }
      },
      event);
}

}  // namespace brevant
