/*
 * Checks SHA-256 in three ways that support each other. Fixed messages with known digests test
 * Sha256Hex, the one-call form. That form then serves as the reference for a Sha256 object fed in
 * pieces through Update and read once with Finish. Last, generated data of awkward lengths is
 * written to a temporary file and compared with the system's sha256sum.
 */
#include "image/sha256.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace brevant {
namespace {

std::vector<std::uint8_t> Text(const std::string& s) {
  return {s.begin(), s.end()};
}

TEST(Sha256, KnownVectors) {
  struct Case {
    std::vector<std::uint8_t> message;
    const char* digest;
  } cases[] = {
      {Text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Text(
           "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopq"
           "rlmnopqrsmnopqrstnopqrstu"),
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::vector<std::uint8_t>(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sha256Hex(c.message), c.digest);
}

TEST(Sha256, PiecewiseUpdatesMatchOneUpdate) {
  std::vector<std::uint8_t> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::string whole = Sha256Hex(data);
  // SHA-256 works on 64-byte blocks, so the pieces lie just below, at and above one block, with 1
  // as the smallest and 200 spanning several.
  for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
    Sha256 hash;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      // The last piece may be shorter: in steps of 63, only 55 bytes remain at offset 945.
      hash.Update(
          std::span<const std::uint8_t>(data).subspan(at, std::min(piece, data.size() - at)));
    }
    const auto digest = hash.Finish();
    char hex[65];
    // Each call writes two digits and a NUL that the next one overwrites; the last NUL fills
    // hex[64].
    for (std::size_t i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(std::string(hex), whole) << "pieces of " << piece;
  }
}

// Lengths around every padding boundary, against the system's sha256sum.
TEST(Sha256, AgreesWithSha256sum) {
  // The reference is coreutils' sha256sum, which a Windows build under wine
  // cannot run; the known vectors above hold there.
  if (!std::filesystem::path("/").is_absolute()) GTEST_SKIP() << "no sha256sum on Windows";
  const auto dir = std::filesystem::temp_directory_path();
  // The process id keeps test runs at the same time from sharing a file.
  const auto path = dir / ("brevant-sha256-" + std::to_string(::getpid()) + ".bin");
  // Padding takes at least 9 bytes, so 55 is the most that fits one block and 56 needs a second;
  // 119 and 120 repeat this one block later.
  for (std::size_t length :
       {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 65536u}) {
    std::vector<std::uint8_t> data(length);
    std::uint32_t x = static_cast<std::uint32_t>(length) + 17;
    for (auto& b : data) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(x >> 24);
    }
    {
      // The inner scope closes and flushes the file before sha256sum opens it.
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(data.data()),
                static_cast<std::streamsize>(data.size()));
    }
    const std::string command = "sha256sum '" + path.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    // Closed before the read result is checked, so the pipe is released even when no line came.
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_TRUE(got);
    // The first 64 characters are the digest; the file name follows.
    EXPECT_EQ(Sha256Hex(data), std::string(line, 64)) << "length " << length;
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace brevant
