#pragma once
// Faults of the throwaway PostgreSQL (pg_cluster.h) that a test sets up and
// that end with its scope, whatever happens in between:
//   HeldPoolRow   another session holds the serial pool's row
//                 (SELECT ... FOR UPDATE in an open transaction), as a
//                 transaction left open by someone at the server would.
//   StoppedServer the postmaster and its backends stopped (SIGSTOP), as a
//                 server that froze: connections stay open and the
//                 machine's kernel still answers for it, but nothing does.
//                 SIGCONT at the end of the scope.
// Needs libpq (the test links it).

#include <libpq-fe.h>
#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace brevant::test {

// A connection of the test's own to `url`, with one statement's answer.
inline std::string AskPostgres(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  std::string value;
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
  PQclear(r);
  return value;
}

class HeldPoolRow {
 public:
  explicit HeldPoolRow(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    EXPECT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
    Exec("BEGIN");
    Exec("SELECT next_serial FROM serial_pool WHERE id = 1 FOR UPDATE");
  }
  ~HeldPoolRow() { PQfinish(conn_); }
  HeldPoolRow(const HeldPoolRow&) = delete;
  HeldPoolRow& operator=(const HeldPoolRow&) = delete;

  // Whether another session waits for a lock now (the row held here).
  bool SomeoneWaits() {
    return AskPostgres(conn_, "SELECT count(*) FROM pg_locks WHERE NOT granted") != "0";
  }

  // Ends the hold: the transaction rolls back.
  void Release() { Exec("ROLLBACK"); }

 private:
  void Exec(const char* sql) {
    PGresult* r = PQexec(conn_, sql);
    EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
        << sql << ": " << PQerrorMessage(conn_);
    PQclear(r);
  }
  PGconn* conn_;
};

class StoppedServer {
 public:
  // `url`: any database of the cluster, to find its data folder.
  explicit StoppedServer(const std::string& url) {
    PGconn* conn = PQconnectdb(url.c_str());
    const std::string data = AskPostgres(conn, "SHOW data_directory");
    PQfinish(conn);
    std::ifstream pidFile(data + "/postmaster.pid");
    pid_t postmaster = 0;
    pidFile >> postmaster;
    EXPECT_GT(postmaster, 0) << "no postmaster.pid in " << data;
    if (postmaster <= 0) return;
    // The postmaster first: it forks no new backend once stopped.
    Stop(postmaster);
    std::ifstream children("/proc/" + std::to_string(postmaster) + "/task/" +
                           std::to_string(postmaster) + "/children");
    for (pid_t child = 0; children >> child;) Stop(child);
  }
  ~StoppedServer() {
    for (const pid_t pid : stopped_) kill(pid, SIGCONT);
  }
  StoppedServer(const StoppedServer&) = delete;
  StoppedServer& operator=(const StoppedServer&) = delete;

  std::size_t Count() const { return stopped_.size(); }

 private:
  void Stop(pid_t pid) {
    if (kill(pid, SIGSTOP) == 0) stopped_.push_back(pid);
  }
  std::vector<pid_t> stopped_;
};

}  // namespace brevant::test
