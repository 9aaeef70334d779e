#pragma once
// What both engines decide alike, pure: whether a schema version is this
// program's, and how `records init` changes the serial pool. The pool only
// moves forward: a first number below the pool's next is kept as it is (so
// init runs twice with the same options), and a last number below one
// already handed out is refused.

#include <cstdint>
#include <optional>
#include <string>

#include "records/records_store.h"

namespace brevant::records {

StoreResult SchemaVerdict(int version);

struct PoolState {
  bool exists = false;
  std::uint64_t next = 0;
  std::optional<std::uint64_t> last;
};

struct PoolPlan {
  bool change = false;
  std::uint64_t next = 0;
  std::optional<std::uint64_t> last;
  std::string said;   // what init says it did
  std::string error;  // refused
};

PoolPlan PlanPool(const PoolState& now, const PoolSpec& wanted);

// `last`: the pool's last number, empty when it has none.
std::string PoolExhaustedText(const std::string& last);

// One number, one board: the start of what a record refused for its number
// says, which the store ends with the holder's station, ", port " and its
// port, and ")" (records_store.h Insert).
std::string DuplicatePrefix(std::uint64_t serial);
// Why a board is not erased with a number another board holds.
std::string HeldNumberText(std::uint64_t serial, const std::string& station,
                           const std::string& port);
// The number a record was refused for, read back from either of the words
// above; none when the message is neither.
std::optional<std::uint64_t> HeldNumberOf(const std::string& message);

}  // namespace brevant::records
