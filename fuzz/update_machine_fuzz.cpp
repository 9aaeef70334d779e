// Drives the update machine with arbitrary inputs: raw reply bytes, whole
// reply frames of every kind, Start, block steps, guard time-outs, new port
// sessions, a port that comes and goes, and an image size that changes
// under it. Checks what must hold whatever the device sends:
//   - no block before the erase acknowledgement of this transfer;
//   - no block beyond the image, the buffer or the 64 KiB a block reaches,
//     and every block at the next address of its transfer;
//   - one block outstanding at a time;
//   - an acknowledgement counts only for a block that has left the host, and
//     never on a byte that had arrived before it left;
//   - after the last block's acknowledgement nothing more is acknowledged;
//   - no erase while the device reports a nonzero system mode.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <variant>
#include <vector>

#include "protocol/update_machine.h"

namespace {

using brevant::BLOCK_SIZE;
using brevant::MachineActions;
namespace act = brevant::act;
namespace ev = brevant::ev;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::uint8_t> Reply(std::uint8_t op, std::uint8_t x) {
  return {0xAA, 0x55, 0x04, op, x, static_cast<std::uint8_t>(0x04 + op + x)};
}

std::vector<std::uint8_t> ExecInfo() {
  std::vector<std::uint8_t> f{0xAA, 0x55, 0x14, 0x02, 0x8E};
  std::uint8_t sum = 0x14 + 0x02 + 0x8E;
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t b = i < 3 ? static_cast<std::uint8_t>('A' + i) : 0;
    f.push_back(b);
    sum = static_cast<std::uint8_t>(sum + b);
  }
  f.push_back(sum);
  return f;
}

struct Model {
  brevant::ImageSnapshot started;  // the image of the last Start that sent an erase
  bool transferOpen = false;       // an erase was acknowledged in mode 0 with a size
  std::uint32_t transferSize = 0;
  std::uint32_t nextOffset = 0;
  int outstandingBlocks = 0;
  bool blockLeft = false;       // the block outstanding has left the host
  std::uint32_t earlyLeft = 0;  // bytes yet to be fed that came before it left
  bool finished = false;        // every block acknowledged, no erase since
  std::uint32_t starts = 0;     // Starts asked of the machine
  bool ended = false;           // the latest Start's transfer reported its end

  void Close() {
    transferOpen = false;
    outstandingBlocks = 0;
    blockLeft = false;
    earlyLeft = 0;
  }

  void Take(const MachineActions& out, std::uint8_t modeBefore, bool earlyByte = false) {
    bool finishedNow = false;
    for (const auto& action : out) {
      if (std::holds_alternative<act::SendErase>(action)) {
        Check(modeBefore == 0);
        Close();
        finished = false;
      } else if (const auto* b = std::get_if<act::SendBlock>(&action)) {
        Check(transferOpen);
        Check(b->offset == nextOffset);
        Check(b->offset < transferSize);
        Check(b->offset + BLOCK_SIZE <= 0x10000);
        Check(b->data.size() == BLOCK_SIZE);
        Check(outstandingBlocks == 0);
        // The block carries the Start's snapshot at its address, zeros past it.
        const auto bytes = started.Bytes();
        for (std::size_t k = 0; k < BLOCK_SIZE; ++k) {
          const std::size_t at = b->offset + k;
          Check(b->data[k] == (at < bytes.size() ? bytes[at] : 0));
        }
        ++outstandingBlocks;
        blockLeft = false;
        earlyLeft = 0;
        nextOffset += BLOCK_SIZE;
      } else if (const auto* p = std::get_if<act::Publish>(&action)) {
        const auto& e = p->event;
        if (const auto* erased = std::get_if<ev::Erased>(&e)) {
          Check(erased->imageSize <= 0x10000);
          transferOpen = erased->systemMode == 0 && erased->imageSize > 0;
          transferSize = erased->imageSize;
          nextOffset = 0;
          outstandingBlocks = 0;
        } else if (const auto* ack = std::get_if<ev::BlockAcknowledged>(&e)) {
          Check(outstandingBlocks == 1);
          Check(blockLeft && !earlyByte);
          Check(!finished);
          Check(ack->bytes <= transferSize);
          outstandingBlocks = 0;
        } else if (std::holds_alternative<ev::Finished>(e)) {
          Check(!finished);
          finished = true;
          finishedNow = true;
          Close();
        } else if (const auto* end = std::get_if<ev::TransferEnded>(&e)) {
          // One end per Start, of the latest Start's transfer.
          Check(end->transfer == starts);
          Check(!ended);
          ended = true;
        } else if (std::holds_alternative<ev::BlockRefused>(e) ||
                   std::holds_alternative<ev::ProtocolError>(e) ||
                   std::holds_alternative<ev::DeviceRestarted>(e) ||
                   std::holds_alternative<ev::EraseFailed>(e) ||
                   std::holds_alternative<ev::WriteFailed>(e)) {
          Close();
        }
      }
    }
    // A finished transfer says so as its end at once.
    if (finishedNow) Check(ended);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::array<std::uint8_t, 0x20000> image = [] {
    std::array<std::uint8_t, 0x20000> bytes{};
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k * 7 + 1);
    return bytes;
  }();
  std::uint32_t imageSize = 1000;
  bool portOpen = true;
  brevant::UpdateMachine machine([&] { return portOpen; });
  machine.ResetParser();
  Model model;
  MachineActions out;
  auto next = [&](std::size_t& i) -> std::uint8_t { return i < size ? data[i++] : 0; };
  auto feed = [&](const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) {
      const std::uint8_t mode = machine.SystemMode();
      const bool early = model.earlyLeft > 0;
      if (early) --model.earlyLeft;
      machine.Feed(b, out);
      model.Take(out, mode, early);
      out.clear();
    }
  };
  for (std::size_t i = 0; i < size;) {
    const std::uint8_t command = next(i);
    const std::uint8_t mode = machine.SystemMode();
    switch (command & 7) {
      case 0:
        feed({next(i)});
        break;
      case 1: {
        const std::uint8_t kind = next(i);
        switch (kind % 8) {
          case 0:
            feed(ExecInfo());
            break;
          case 1:
            feed(Reply(0x01, kind & 0x10 ? 1 : 0));
            break;
          case 2:
            feed(Reply(0x07, 1));
            break;
          case 3:
            feed(Reply(0x07, 0));
            break;
          case 4:
            feed(Reply(0x08, 1));
            break;
          case 5:
            feed(Reply(0x08, 0));
            break;
          case 6:
            feed(Reply(0xF0, static_cast<std::uint8_t>(kind >> 6)));
            break;
          default:
            feed(Reply(0x02, 0x1D));
            break;
        }
        break;
      }
      case 2: {
        // A Start on the latest announcement, on an older one, or on none.
        const std::uint8_t which = next(i);
        std::optional<std::uint32_t> announcement;
        if (which % 3 == 1) announcement = machine.Announcements();
        if (which % 3 == 2) announcement = machine.Announcements() + 1 + which / 3;
        const brevant::ImageSnapshot snapshot(std::vector<std::uint8_t>(
            image.begin(), image.begin() + std::min<std::size_t>(imageSize, image.size())));
        machine.RequestErase(snapshot, announcement, out);
        ++model.starts;
        model.ended = false;
        bool erase = false;
        bool refused = false;
        for (const auto& action : out) {
          erase = erase || std::holds_alternative<act::SendErase>(action);
          if (const auto* p = std::get_if<act::Publish>(&action)) {
            refused = refused || std::holds_alternative<ev::RestartedBeforeErase>(p->event);
          }
        }
        // A Start on an announcement that is not the device's latest never erases.
        Check(!(erase && announcement && *announcement != machine.Announcements()));
        Check(refused == (announcement && *announcement != machine.Announcements()));
        if (erase) model.started = snapshot;
        break;
      }
      case 3: {
        // A block step; the block leaves the host now, later or never, with
        // some bytes that came before it still to be fed.
        const std::uint8_t how = next(i);
        if (machine.BlockRequested() && machine.SendNextBlock(out)) {
          model.Take(out, mode);
          out.clear();
          if (how & 0x20) {
            // The block's frame did not go out: the transfer ends, and no
            // block follows until the next erase.
            machine.WriteFailed(brevant::platform::WriteStatus::kFailed, out);
            model.Take(out, mode);
            out.clear();
            Check(!portOpen || !machine.BlockRequested());
          } else if (how & 0x80) {
            machine.BlockLeftHost(how & 0x1F);
            if (model.outstandingBlocks == 1) {
              model.blockLeft = true;
              model.earlyLeft = how & 0x1F;
            }
          }
        } else if (how & 0x40) {
          // A late word that the block outstanding has gone.
          machine.BlockLeftHost(0);
          if (model.outstandingBlocks == 1 && !model.blockLeft) model.blockLeft = true;
        }
        break;
      }
      case 4:
        machine.Abandon(out);
        model.Close();
        break;
      case 5:
        machine.ForgetRequests();
        model.Close();
        break;
      case 6:
        portOpen = !portOpen;
        break;
      default:
        imageSize = static_cast<std::uint32_t>(next(i)) << 10 | next(i);
        break;
    }
    model.Take(out, mode);
    out.clear();
  }
  return 0;
}
