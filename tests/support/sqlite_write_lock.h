#pragma once
// Another process (a python3 of its own) holding a SQLite database's write
// lock (BEGIN IMMEDIATE) until Release, for tests of a busy store.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace brevant::test {

class SqliteWriteLock {
 public:
  explicit SqliteWriteLock(const std::string& path) {
    int toChild[2], fromChild[2];
    // Close-on-exec: no process started later keeps its standard input open.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      execlp("python3", "python3", "-c",
             "import sqlite3, sys\n"
             "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
             "c.execute('BEGIN IMMEDIATE')\n"
             "print('held', flush=True)\n"
             "sys.stdin.read()\n",
             path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    toChild_ = toChild[1];
    std::string said;
    char piece[8];
    while (said.find('\n') == std::string::npos) {
      const ssize_t n = read(fromChild[0], piece, sizeof piece);
      if (n <= 0) break;
      said.append(piece, static_cast<std::size_t>(n));
    }
    close(fromChild[0]);
    held_ = said == "held\n";
  }
  ~SqliteWriteLock() { Release(); }
  bool Held() const { return held_; }
  // Its standard input ends: the process ends, and its lock with it.
  void Release() {
    if (toChild_ >= 0) close(toChild_);
    toChild_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  bool held_ = false;
};

}  // namespace brevant::test
