// Drives the update machine with arbitrary inputs: raw reply bytes, whole
// reply frames of every kind, Start (with the device's announcement it was
// checked against, a stale one, or none), block steps, guard time-outs, new
// port sessions, a port that comes and goes, and an image whose size changes
// between Starts. Checks what must hold whatever the device sends:
//   - no block before the erase acknowledgement of this transfer;
//   - no block beyond the image, the buffer or the 64 KiB a block reaches,
//     and every block at the next address of its transfer;
//   - every block holds the bytes of the snapshot its transfer's Start
//     took, zeros past its end;
//   - one block outstanding at a time;
//   - no erase while the device reports a nonzero system mode.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <variant>
#include <vector>

#include "image/image_snapshot.h"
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

// An image of `size` bytes that differ from block to block.
brevant::ImageSnapshot Pattern(std::uint32_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::uint32_t k = 0; k < size; ++k) {
    bytes[k] = static_cast<std::uint8_t>(k * 7 + (k >> 8));
  }
  return brevant::ImageSnapshot(std::move(bytes));
}

struct Model {
  brevant::ImageSnapshot started;   // the snapshot of the Start being asked for
  brevant::ImageSnapshot transfer;  // the snapshot of the last erase sent
  bool transferOpen = false;  // an erase was acknowledged in mode 0 with a size
  std::uint32_t transferSize = 0;
  std::uint32_t nextOffset = 0;
  int outstandingBlocks = 0;

  void Close() {
    transferOpen = false;
    outstandingBlocks = 0;
  }

  void Take(const MachineActions& out, std::uint8_t modeBefore) {
    for (const auto& action : out) {
      if (std::holds_alternative<act::SendErase>(action)) {
        Check(modeBefore == 0);
        Close();
        transfer = started;
      } else if (const auto* b = std::get_if<act::SendBlock>(&action)) {
        Check(transferOpen);
        Check(b->offset == nextOffset);
        Check(b->offset < transferSize);
        Check(b->offset + BLOCK_SIZE <= 0x10000);
        Check(b->data.size() == BLOCK_SIZE);
        Check(outstandingBlocks == 0);
        const auto image = transfer.Bytes();
        for (std::uint32_t k = 0; k < BLOCK_SIZE; ++k) {
          const std::uint32_t at = b->offset + k;
          Check(b->data[k] == (at < image.size() ? image[at] : 0));
        }
        ++outstandingBlocks;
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
          Check(ack->bytes <= transferSize);
          outstandingBlocks = 0;
        } else if (std::holds_alternative<ev::Finished>(e) ||
                   std::holds_alternative<ev::BlockRefused>(e) ||
                   std::holds_alternative<ev::ProtocolError>(e) ||
                   std::holds_alternative<ev::DeviceRestarted>(e) ||
                   std::holds_alternative<ev::EraseFailed>(e)) {
          Close();
        }
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The size of the next Start's image, at most the 128 KiB image buffer.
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
      machine.Feed(b, out);
      model.Take(out, mode);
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
        // Start, checked against the device's latest announcement, one
        // before it (the device announced itself again), or none.
        const std::uint8_t how = next(i);
        std::optional<std::uint32_t> announcement;
        if ((how & 1) != 0) announcement = machine.Announcements() - ((how >> 1) & 1);
        model.started = Pattern(imageSize);
        machine.RequestErase(model.started, announcement, out);
        break;
      }
      case 3:
        if (machine.BlockRequested()) machine.SendNextBlock(out);
        break;
      case 4:
        machine.Abandon();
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
        imageSize = std::min<std::uint32_t>(static_cast<std::uint32_t>(next(i)) << 10 | next(i),
                                            0x20000);
        break;
    }
    model.Take(out, mode);
    out.clear();
  }
  return 0;
}
