/*
 * Finds where an HTTP request ends in the bytes received so far. RequestEnd looks for the blank
 * line that closes the head, then adds the body length AnnouncedBody reads from the headers.
 * Nothing is remembered between calls, so each one must be given the request from its first byte.
 */
#include "dashboard/request_reader.h"

#include <charconv>

namespace brevant::dashboard {
namespace {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, independent of the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The body's length the head announces, when it is a number of at most
// `max`; 0 otherwise.
std::size_t AnnouncedBody(std::string_view head, std::size_t max) {
  std::size_t at = head.find("\r\n");  // past the request line
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t from = at + 2;
    const std::size_t end = head.find("\r\n", from);
    // Without a further line break, end is npos: substr then stops at the head's end, and the loop
    // ends after this line.
    const std::string_view line = head.substr(from, end - from);
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos ||
        !SameNameIgnoringCase(line.substr(0, colon), "content-length")) {
      continue;
    }
    const std::string_view value = Trimmed(line.substr(colon + 1));
    std::size_t length = 0;
    const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    const bool number =
        !value.empty() && error == std::errc() && stop == value.data() + value.size();
    // A length with trailing text, or one above max, gives 0, so the request ends with its head
    // and no body is waited for.
    return number && length <= max ? length : 0;  // the first one counts, as the server reads it
  }
  return 0;
}

}  // namespace

RequestSoFar RequestEnd(std::string_view bytes, const RequestLimits& limits) {
  const std::size_t blank = bytes.find("\r\n\r\n");
  if (blank == std::string_view::npos) {
    // With maxHead bytes and still no blank line, the finished head could only be longer than
    // allowed.
    return {
        bytes.size() >= limits.maxHead ? RequestProgress::kTooLarge : RequestProgress::kIncomplete,
        0};
  }
  const std::size_t head = blank + 4;
  if (head > limits.maxHead) return {RequestProgress::kTooLarge, 0};
  // The + 2 keeps the last header's line break. A blank line found at 100 makes the head 104
  // bytes; with a content length of 20 the request is complete at 124, and later bytes are not
  // counted.
  const std::size_t length = head + AnnouncedBody(bytes.substr(0, blank + 2), limits.maxBody);
  if (bytes.size() < length) return {RequestProgress::kIncomplete, 0};
  return {RequestProgress::kComplete, length};
}

}  // namespace brevant::dashboard
