#pragma once
// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace brevant::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    const auto tag = std::to_string(rd()) + "-" + std::to_string(rd());
    path_ = std::filesystem::temp_directory_path() / ("brevant-test-" + tag);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Names are UTF-8 (a plain narrow string would be taken in the system's
  // code page on Windows).
  std::filesystem::path operator/(std::string_view name) const { return path_ / Utf8(name); }

  // Writes `bytes` to the file `name` in this directory; returns its path.
  std::filesystem::path Write(std::string_view name, std::string_view bytes) const {
    const auto p = path_ / Utf8(name);
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  static std::filesystem::path Utf8(std::string_view name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
  }

  std::filesystem::path path_;
};

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace brevant::testing
