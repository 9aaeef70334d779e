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
// locked append (posix/spool_file.cpp).

#include <string>
#include <vector>

#include "records/attempt_record.h"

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

// The spool of the store at `url`, in the station's state folder:
// $XDG_STATE_HOME/brevant (or ~/.local/state/brevant), one file per store.
std::string SpoolPathFor(const std::string& url);

class Spool {
 public:
  explicit Spool(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  // Each returns an empty text, or why it could not.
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

}  // namespace brevant::records
