#pragma once
// A real socat passing raw TCP on 127.0.0.1 to a serial device (a
// simulator's pseudo-terminal), on a port nobody listens on, for one client.
// Ended when the object goes, or by the kernel should the test process die
// first (parent-death signal).

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/ser2net_server.h"

namespace brevant::test {

class SocatServer {
 public:
  // The socat program, or empty when it is not installed.
  static std::string Program() {
    for (const char* p : {"/usr/bin/socat", "/usr/local/bin/socat"}) {
      if (::access(p, X_OK) == 0) return p;
    }
    return {};
  }

  SocatServer() = default;
  ~SocatServer() { Kill(); }
  SocatServer(const SocatServer&) = delete;
  SocatServer& operator=(const SocatServer&) = delete;

  // Starts socat in front of `device` and waits until it listens.
  bool Start(const std::string& device) {
    const std::string program = Program();
    if (program.empty()) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = Ser2netServer::FreePort();
      if (port_ == 0) continue;
      std::vector<std::string> args{
          program, "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr",
          "FILE:" + device + ",rawer"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      const pid_t parent = ::getpid();
      const pid_t pid = ::fork();
      if (pid < 0) return false;
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      pid_ = pid;
      if (Ser2netServer::AwaitListeningOn(pid_, port_)) return true;
      Kill();
    }
    return false;
  }

  // The port name brevant-cli takes: tcp://127.0.0.1:PORT.
  std::string PortName() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

  // Kills socat at once (SIGKILL), as a server that crashes, and reaps it.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace brevant::test
