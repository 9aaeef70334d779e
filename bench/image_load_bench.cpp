// Loading a full 128 KiB image, as Intel HEX (16-byte records, the common
// layout) and as a raw binary.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "image/firmware_image.h"

namespace {

// Only the low 16 bits of the address fit in a record. The checksum is the two's complement of the
// sum of all bytes before it: type 4, address 0 and data 00 01 sum to 7, giving ":020000040001F9".
std::string HexRecord(unsigned type, unsigned address, const std::uint8_t* data, unsigned n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, ":%02X%04X%02X", n, address & 0xFFFF, type);
  std::string line = buf;
  unsigned sum = n + ((address >> 8) & 0xFF) + (address & 0xFF) + type;
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", data[i]);
    line += buf;
    sum += data[i];
  }
  // The outer mask turns 0x100 into 00 when the sum is a multiple of 256.
  std::snprintf(buf, sizeof buf, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + buf;
}

class ImageFiles {
 public:
  ImageFiles() {
    dir_ = std::filesystem::temp_directory_path() /
           ("brevant-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    std::string bytes(brevant::IMAGE_BUFFER_SIZE, '\0');
    // The fixed seed gives the same image in every run, so timings stay comparable.
    std::mt19937 gen(42);
    for (auto& c : bytes) c = static_cast<char>(gen() & 0xFF);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());

    std::string hex;
    for (unsigned address = 0; address < bytes.size(); address += 16) {
      // Data records carry 16 address bits, so each 64 KiB boundary needs a type 4 record with the
      // upper half: 00 01 at 0x10000.
      if ((address & 0xFFFF) == 0) {
        const std::uint8_t upper[2] = {static_cast<std::uint8_t>(address >> 24),
                                       static_cast<std::uint8_t>(address >> 16)};
        hex += HexRecord(4, 0, upper, 2);
      }
      // Always reads 16 bytes, so the image size must be a multiple of 16.
      hex += HexRecord(0, address, data + address, 16);
    }
    hex += ":00000001FF\r\n";
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // load.
    std::ofstream(Hex(), std::ios::binary) << hex;
    std::ofstream(Raw(), std::ios::binary) << bytes;
  }
  ~ImageFiles() {
    // With an error code, a failed removal does not throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path Hex() const { return dir_ / "image.hex"; }
  std::filesystem::path Raw() const { return dir_ / "image.bin"; }

 private:
  std::filesystem::path dir_;
};

// Built on first use, shared by both benchmarks and removed at normal exit.
const ImageFiles& Files() {
  static const ImageFiles files;
  return files;
}

void Load(benchmark::State& state, const std::filesystem::path& path) {
  // Allocated once, outside the timed loop.
  auto image = std::make_unique<brevant::FirmwareImage>();
  for (auto _ : state) {
    brevant::ImageInfo info;
    if (!image->LoadFirmwareImage(path, info) || info.size != brevant::IMAGE_BUFFER_SIZE) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(info.checksum);
  }
  // Counts file bytes, not image bytes: in HEX, 16 data bytes take 45 characters.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

void LoadIntelHex128K(benchmark::State& state) {
  Load(state, Files().Hex());
}
void LoadRaw128K(benchmark::State& state) {
  Load(state, Files().Raw());
}

BENCHMARK(LoadIntelHex128K)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadRaw128K)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
