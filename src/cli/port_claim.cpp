/*
 * Decides which lock stands for a port, takes the locks for a run, and finds one device given
 * twice. ClaimPorts lists the ports once, derives each lock's name with PortLockKey and returns
 * the locks in a PortClaims, whose lifetime is the claim. SameDeviceError takes no locks and
 * compares the given ports pairwise, local ones by identity and network ones by ServerOf.
 */
#include "cli/port_claim.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "cli/list/port_list_text.h"
#include "platform/network_port_name.h"
#include "platform/port_identity.h"
#include "platform/serial_device.h"
#include "platform/system_error.h"
#include "update/exit_codes.h"

namespace brevant::cli {
namespace {

// A network port's server and port, the host in lower case: one key for
// both schemes.
std::optional<std::string> ServerOf(const std::string& port) {
  // A local port's name does not parse as a network address and gives no key, which keeps it out
  // of server comparisons.
  const auto address = platform::ParseNetworkPortName(port);
  if (!address) return std::nullopt;
  std::string host = address->host;
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host + ":" + std::to_string(address->port);
}

std::string LockRefusalText(const std::string& port, const platform::PortLockResult& r) {
  switch (r.status) {
    case platform::PortLockStatus::kBusy:
      return "port " + port +
             " is in use by another brevant-cli (a station, flash or gang run holds its lock "
             "file " +
             r.file + ")";
    case platform::PortLockStatus::kNotAFile:
      return "cannot take the lock of port " + port + ": " + r.file +
             " is not a regular file (a FIFO, a device, a folder or a link that someone left "
             "there); remove it, or choose another lock folder with BREVANT_LOCK_DIR";
    case platform::PortLockStatus::kHeld:
    // kHeld is no refusal and is listed only to complete the switch; kFailed gets the system's own
    // error text below.
    case platform::PortLockStatus::kFailed:
      break;
  }
  return "cannot take the lock of port " + port + ": " + r.file + ": " +
         platform::SystemErrorText(r.systemError) + " (BREVANT_LOCK_DIR chooses the lock folder)";
}

}  // namespace

std::string PortLockKey(const std::string& port, const std::vector<platform::PortInfo>& listed) {
  // Should the name not parse after all, the port as typed serves as the key, so the key is not
  // empty for a port that has a name.
  if (platform::IsNetworkPortName(port)) return ServerOf(port).value_or(port);
  const std::string stable = StableNameOf(port, listed);
  return stable.empty() ? platform::SerialDevicePath(port) : stable;
}

PortClaims ClaimPorts(const std::vector<std::string>& ports) {
  PortClaims claims;
  const std::vector<platform::PortInfo> listed = platform::EnumComPorts();
  for (const std::string& port : ports) {
    platform::PortLockResult r = platform::TakePortLock(PortLockKey(port, listed));
    if (r.status == platform::PortLockStatus::kHeld) {
      claims.locks.push_back(std::move(r.lock));
      continue;
    }
    // All or none: with the first two ports held and the third busy, both locks are dropped and
    // the error names the third.
    claims.locks.clear();
    claims.exitCode = EXIT_PORT;
    claims.error = LockRefusalText(port, r);
    return claims;
  }
  return claims;
}

std::string SameDeviceError(const std::vector<std::string>& ports) {
  struct Seen {
    // Points into the caller's `ports`, which outlives `seen`.
    const std::string* port;
    std::optional<platform::PortIdentity> identity;
    std::optional<std::string> server;
  };
  std::vector<Seen> seen;
  for (const std::string& port : ports) {
    Seen s{&port, std::nullopt, ServerOf(port)};
    if (!platform::IsNetworkPortName(port)) s.identity = platform::IdentifyPort(port);
    for (const Seen& earlier : seen) {
      // Both sides must have a value before they are compared; otherwise two absent ports, each
      // without an identity, would count as the same device.
      const bool same = (s.identity && earlier.identity &&
                         platform::SameDevice(*s.identity, *earlier.identity)) ||
                        (s.server && earlier.server && *s.server == *earlier.server);
      if (same) {
        return "ports " + *earlier.port + " and " + port +
               " are one device under two names; give it once";
      }
    }
    seen.push_back(std::move(s));
  }
  return {};
}

}  // namespace brevant::cli
