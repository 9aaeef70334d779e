#pragma once
// The spool: every record goes first to a local file, appended and flushed
// to disk, then to the store, and is then marked sent in the file. A record
// whose store was unreachable, or whose process died before it was marked,
// stays unsent and is sent again at the next start (or by `brevant-cli
// records sync`); the store keeps each record id once, so a record sent
// twice is stored once. Nothing said to a person is lost when the store is.
//
// The file is one line per entry: "R" and a record's fields, or "S" and the
// id of a record that reached the store; fields are NAME=VALUE, separated
// by tabs, the value's tab, line ends, '%', '=' and control bytes written
// as %HH. A line cut short (a crash within a write) is skipped and counted.
// Several processes on one machine may share one spool: each write is one
// locked append (posix/ and win32/spool_file.cpp). The spool's folder is the service's
// state folder or the user's (SpoolPlaceFor), never the current folder.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "records/attempt_record.h"
#include "records/records_url.h"

namespace brevant::records {

// Pure: the line of a record or of its sent mark, and back.
std::string SpoolRecordLine(const AttemptRecord& record);
std::string SpoolSentLine(const std::string& id);

struct SpoolContent {
  std::vector<AttemptRecord> unsent;  // in the order they were written
  std::size_t sent = 0;               // records marked sent
  std::size_t damaged = 0;            // lines that are no entry (cut short)
};
SpoolContent ParseSpool(const std::string& text);

// The environment a spool's folder is chosen from; unset variables are
// empty. StateEnvironmentNow (posix/ or win32/spool_file.cpp) reads the
// system's own: POSIX the first three, Windows $STATE_DIRECTORY (a
// service's folder, when it is a Windows path) and %LOCALAPPDATA%.
struct StateEnvironment {
  std::string stateDirectory;  // $STATE_DIRECTORY: systemd's StateDirectory=, ':'-separated
  std::string xdgStateHome;    // $XDG_STATE_HOME
  std::string home;            // $HOME
  std::string localAppData;    // %LOCALAPPDATA%
};
StateEnvironment StateEnvironmentNow();

// The spool's folder, pure: the first of $STATE_DIRECTORY, else
// $XDG_STATE_HOME/brevant, else $HOME/.local/state/brevant, else
// %LOCALAPPDATA%\brevant (each absolute only: "/...", "C:\..." or
// "\\server\..."); never the current folder. Empty with none of them (then
// `error` says which to set).
struct SpoolFolder {
  std::string folder;
  std::string error;
};
SpoolFolder ChooseSpoolFolder(const StateEnvironment& env);

// What a spool is named after: the store, whoever reaches it, so that a
// station and the line's owner running `records sync` (each with a user of
// its own in the URL) find one spool. SQLite: "sqlite:" and the database
// file's absolute path; PostgreSQL: "postgresql://" with the host(s) in lower
// case, the port (5432 when none is given) and the database (the URI's or
// its dbname=; with none, libpq's default, the user's name, and so the
// user). The URI's user, password and other options are left out.
std::string SpoolStoreIdentity(const RecordsUrl& url);

// The spool file of the store at `url` (its text as given, and parsed):
// "records-" and a hash of the store's identity, in the chosen folder; and
// the spools an earlier version kept for it (named after the whole URL's
// text), whose unsent records are taken over (TakeOverSpool).
struct SpoolPlace {
  std::string path;                  // empty: no folder (error)
  std::vector<std::string> earlier;  // to take over, when there
  std::string error;
};
SpoolPlace SpoolPlaceFor(const std::string& urlText, const RecordsUrl& url,
                         const StateEnvironment& env);

// A wait for the spool's lock: bounded, and ended early when `cancelled`
// (when given) says so. Another process holds it only for one write.
inline constexpr std::chrono::milliseconds kSpoolLockWait{2000};

enum class SpoolProblem {
  kNone,
  kUnusable,     // cannot be made, opened, read or written; not a regular file
  kLockTimeout,  // another process held the lock for the whole wait
  kCancelled,    // the caller ended the wait for the lock
};
struct SpoolCheck {
  SpoolProblem problem = SpoolProblem::kNone;
  std::string error;  // naming the folder or the file
};

class Spool {
 public:
  explicit Spool(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  // Before any board: the folder made when missing (mode 0700), the file
  // made when missing, opened for reading and writing, locked and read
  // through. A link or anything but a regular file under the spool's name
  // is refused; nothing is written. `waiting` (when given) is told once when
  // another process holds the lock, before it is waited for.
  SpoolCheck Check(const std::function<bool()>& cancelled = {},
                   const std::function<void()>& waiting = {}) const;

  // Each returns an empty text, or why it could not. None of them opens the
  // file through a link, nor anything but a regular file.
  // The record's line, on disk before it returns (fsync).
  std::string Append(const AttemptRecord& record);
  std::string MarkSent(const std::string& id);
  // What the file holds now (a missing file holds nothing).
  std::string Read(SpoolContent& content) const;
  // Empties the file when every record in it was sent.
  std::string DropWhenAllSent();

 private:
  std::string path_;
};

// Moves the unsent records of the spool at `earlier` (when there) into
// `into`, then removes `earlier`. Empty, or why not (then `earlier` stays).
std::string TakeOverSpool(Spool& into, const std::string& earlier);

}  // namespace brevant::records
