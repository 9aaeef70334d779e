#include "cli/terminal/key_reader.h"

#include <io.h>
#include <windows.h>

namespace brevant::cli {
namespace {

// A pipe cannot be waited on: it is looked at this often for bytes, or for
// its writer having closed it.
constexpr DWORD kPipeLookMs = 100;

enum class Source {
  kNone,
  kConsole,  // the console's input: its key events
  kPipe,     // an anonymous or named pipe: its bytes
  kFile,     // a file or a device such as NUL: its bytes; reading never waits
};

}  // namespace

struct KeyReader::State {
  HANDLE input = INVALID_HANDLE_VALUE;  // not ours: the C runtime's
  HANDLE stop = nullptr;                // a manual-reset event, set by Stop
  Source source = Source::kNone;

  // A byte of a pipe or a file; empty at its end or on an error.
  std::optional<char> ReadByte() {
    char c = 0;
    DWORD n = 0;
    if (!::ReadFile(input, &c, 1, &n, nullptr) || n == 0) return std::nullopt;
    return c;
  }

  // The next key typed into the console: Enter, digits and letters, as the
  // console's character for a key going down. Ctrl-C never comes here: with
  // the console's processed input (its default) it is an interruption.
  std::optional<char> NextConsoleKey() {
    for (;;) {
      const HANDLE both[2] = {stop, input};
      const DWORD woken = ::WaitForMultipleObjects(2, both, FALSE, INFINITE);
      if (woken != WAIT_OBJECT_0 + 1) return std::nullopt;
      INPUT_RECORD record{};
      DWORD n = 0;
      if (!::ReadConsoleInputW(input, &record, 1, &n)) return std::nullopt;
      if (n == 0 || record.EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
      const wchar_t c = key.uChar.UnicodeChar;
      if (!key.bKeyDown || c == 0 || c > 0x7e) continue;
      return c == L'\r' ? '\n' : static_cast<char>(c);
    }
  }

  std::optional<char> NextPipeByte() {
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
        return std::nullopt;  // the writer has gone: the end of the input
      }
      if (available > 0) return ReadByte();
      if (::WaitForSingleObject(stop, kPipeLookMs) != WAIT_TIMEOUT) return std::nullopt;
    }
  }
};

KeyReader::KeyReader(int fd) : state_(std::make_unique<State>()) {
  if (fd < 0) return;
  const auto input = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (input == INVALID_HANDLE_VALUE || input == nullptr) return;
  state_->stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state_->stop == nullptr) return;
  state_->input = input;
  // A console has no background jobs: whoever reads its input has its keys.
  DWORD mode = 0;
  if (::GetConsoleMode(input, &mode)) {
    state_->source = Source::kConsole;
  } else if (::GetFileType(input) == FILE_TYPE_PIPE) {
    state_->source = Source::kPipe;
  } else {
    state_->source = Source::kFile;
  }
}

KeyReader::~KeyReader() {
  if (state_->stop != nullptr) ::CloseHandle(state_->stop);
}

bool KeyReader::Usable() const {
  return state_->source != Source::kNone;
}

std::optional<char> KeyReader::Next() {
  if (state_->stop == nullptr || ::WaitForSingleObject(state_->stop, 0) == WAIT_OBJECT_0) {
    return std::nullopt;
  }
  std::optional<char> c;
  switch (state_->source) {
    case Source::kNone:
      return std::nullopt;
    case Source::kConsole:
      return state_->NextConsoleKey();
    case Source::kPipe:
      c = state_->NextPipeByte();
      break;
    case Source::kFile:
      c = state_->ReadByte();
      break;
  }
  if (c == '\r') c = '\n';
  return c;
}

void KeyReader::Stop() {
  if (state_->stop != nullptr) ::SetEvent(state_->stop);
}

}  // namespace brevant::cli
