#pragma once
// The PostgreSQL a test runs against: the throwaway cluster that
// tests/records/with-postgres starts with pg_virtualenv on a port of its own
// (PGHOST, PGPORT, PGUSER and PGPASSWORD in the environment), never the
// system's cluster. Each test gets a database of its own in it.

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

namespace brevant::test {

// Why there is no cluster (empty: there is one). with-postgres says so when
// the server's programs are not installed.
inline std::string NoPostgresReason() {
  if (const char* why = std::getenv("BREVANT_NO_POSTGRES"); why && *why) return why;
  if (!std::getenv("PGPORT") || !std::getenv("PG_CLUSTER_CONF_ROOT")) {
    return "no throwaway PostgreSQL: run this test through tests/records/with-postgres (ctest "
           "does)";
  }
  return {};
}

inline int Shell(const std::string& command) {
  return std::system(command.c_str());
}

// A fresh database in the cluster; its URL (no password: libpq takes it
// from PGPASSWORD).
inline std::string FreshPostgresDatabase() {
  std::random_device device;
  const std::string name = "t" + std::to_string(device()) + std::to_string(::getpid());
  Shell("psql -q -c 'CREATE DATABASE " + name + "' >/dev/null");
  return "postgresql://" + std::string(std::getenv("PGUSER")) +
         "@localhost:" + std::getenv("PGPORT") + "/" + name;
}

// pg_ctlcluster on the test's cluster: "stop", "start", "restart".
inline int ClusterControl(const std::string& action) {
  return Shell("pg_ctlcluster " + std::string(std::getenv("PGVERSION")) + " regress " + action +
               " >/dev/null 2>&1");
}

}  // namespace brevant::test
