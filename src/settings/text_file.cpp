#include "settings/text_file.h"

#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace brevant {

namespace {

// The file that `path` leads to through any symbolic links (at most 40, as
// the system allows); `path` itself when it is no link. Empty on a loop or
// an error.
std::filesystem::path FollowLinks(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return path;  // to be created
    if (ec) return {};
    if (!std::filesystem::is_symlink(status)) return path;
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return {};
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return {};
}

}  // namespace

std::optional<std::string> ReadTextFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxTextFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::string text;
  text.resize(kMaxTextFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad() || static_cast<std::uintmax_t>(in.gcount()) > kMaxTextFileBytes) {
    return std::nullopt;  // grew past the limit since its size was taken
  }
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

bool ReplaceTextFile(const std::filesystem::path& link, std::string_view text) {
  const std::filesystem::path path = FollowLinks(link);
  if (path.empty()) return false;
  {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    using std::filesystem::perms;
    if (!ec && std::filesystem::exists(status) &&
        (status.permissions() & (perms::owner_write | perms::group_write | perms::others_write)) ==
            perms::none) {
      return false;  // read-only, also for a user whom the system would let write
    }
  }
  std::filesystem::path temp = path;
  temp += ".tmp-" + std::to_string(std::random_device{}());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  // The new file keeps the old one's permissions.
  const auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status)) {
    std::filesystem::permissions(temp, status.permissions(), ec);
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return false;
  }
  return true;
}

}  // namespace brevant
