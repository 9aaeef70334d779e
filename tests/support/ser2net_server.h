#pragma once
// A real ser2net serial server for tests, started on 127.0.0.1 with its own
// configuration file in a scratch folder, on a port nobody listens on, in
// front of a serial device (a simulator's pseudo-terminal). It is stopped
// when the object goes, also when a test fails; should the test process die
// first, the kernel ends it too (parent-death signal).

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace brevant::test {

class Ser2netServer {
 public:
  enum class Protocol { RawTcp, Rfc2217 };

  // The ser2net program, or empty when it is not installed.
  static std::string Program() {
    for (const char* p : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
      if (::access(p, X_OK) == 0) return p;
    }
    return {};
  }

  // `dir` holds the configuration, pid and log files.
  explicit Ser2netServer(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~Ser2netServer() { Stop(); }
  Ser2netServer(const Ser2netServer&) = delete;
  Ser2netServer& operator=(const Ser2netServer&) = delete;

  // Starts ser2net in front of `device` and waits until it listens. A port
  // taken between choosing and binding it is retried with another.
  bool Start(const std::string& device, Protocol protocol) {
    const std::string program = Program();
    if (program.empty()) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreePort();
      if (port_ == 0) continue;
      const std::filesystem::path config = dir_ / "ser2net.yaml";
      std::ofstream(config) << "%YAML 1.1\n---\n"
                            << "connection: &board\n"
                            << "  accepter: "
                            << (protocol == Protocol::Rfc2217 ? "telnet(rfc2217)," : "")
                            << "tcp,127.0.0.1," << port_ << "\n"
                            << "  connector: serialdev," << device << ",115200n81,local\n";
      if (!Spawn(program, config)) return false;
      if (AwaitListening()) {
        scheme_ = protocol == Protocol::Rfc2217 ? "rfc2217" : "tcp";
        return true;
      }
      Stop();
    }
    return false;
  }

  // The port name brevant-cli takes: rfc2217://127.0.0.1:PORT.
  std::string PortName() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

  // Ends ser2net (SIGTERM, then SIGKILL when it lingers) and reaps it.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Kills ser2net at once (SIGKILL), as a server that crashes, and reaps it.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // What ser2net printed, for failure messages.
  std::string Log() const {
    std::ifstream in(dir_ / "ser2net.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A port on 127.0.0.1 that the system has just handed out and nobody
  // holds now.
  static std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
  }

 private:
  bool Spawn(const std::string& program, const std::filesystem::path& config) {
    // -n: stay in the foreground; -u: no UUCP lock files.
    std::vector<std::string> args{
        program, "-n", "-u", "-c", config.string(), "-P", (dir_ / "ser2net.pid").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = (dir_ / "ser2net.log").string();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    pid_ = pid;
    return true;
  }

  bool AwaitListening() { return AwaitListeningOn(pid_, port_); }

 public:
  // Whether the server `pid` listens on 127.0.0.1:`port` within a few
  // seconds, read from the kernel's socket table so that no connection is
  // made; false (and `pid` -1) as soon as the server has ended.
  static bool AwaitListeningOn(pid_t& pid, std::uint16_t port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    for (int i = 0; i < 250; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      std::ifstream table("/proc/net/tcp");
      std::string line;
      while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address == local && state == "0A") return true;  // LISTEN
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string scheme_;
};

}  // namespace brevant::test
