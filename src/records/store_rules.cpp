/*
 * Turns schema versions and pool requests into verdicts, and builds and parses the serial number
 * messages, from arguments alone. SchemaVerdict and PlanPool hand refusals back as data: a problem
 * with its text, or a plan whose error is filled. DuplicatePrefix and HeldNumberText share their
 * opening words, and HeldNumberOf relies on that to read the number back, so their wording has to
 * change together.
 */
#include "records/store_rules.h"

#include <charconv>
#include <string_view>

namespace brevant::records {
namespace {

std::string Range(std::uint64_t next, const std::optional<std::uint64_t>& last) {
  return last ? std::to_string(next) + " to " + std::to_string(*last)
              : std::to_string(next) + " on, with no last number";
}

}  // namespace

StoreResult SchemaVerdict(int version) {
  if (version == kSchemaVersion) return {};
  if (version > kSchemaVersion) {
    return {StoreProblem::kNewerSchema,
            "the records store's schema (version " + std::to_string(version) +
                ") is newer than this brevant-cli knows (version " +
                std::to_string(kSchemaVersion) + "): update brevant-cli"};
  }
  // Version 0 counts as no schema at all; it shares kNoSchema with an older version, and only the
  // text differs.
  return {StoreProblem::kNoSchema,
          version == 0
              ? "the records store has no schema: run `brevant-cli records init URL` as "
                "its owner"
              : "the records store's schema (version " + std::to_string(version) +
                    ") is older than this brevant-cli (version " + std::to_string(kSchemaVersion) +
                    "): run `brevant-cli records init URL` as its owner"};
}

// Look at error before change: a refusal can leave change true and next or last already altered.
PoolPlan PlanPool(const PoolState& now, const PoolSpec& wanted) {
  PoolPlan plan;
  if (!now.exists) {
    plan.change = true;
    plan.next = wanted.first.value_or(1);
    plan.last = wanted.last;
    if (plan.last && *plan.last < plan.next) {
      plan.error = "the last serial number " + std::to_string(*plan.last) +
                   " is below the first, " + std::to_string(plan.next);
      return plan;
    }
    plan.said = "made the serial pool: numbers " + Range(plan.next, plan.last);
    return plan;
  }
  plan.next = now.next;
  plan.last = now.last;
  std::string kept;
  if (wanted.first && *wanted.first > now.next) {
    plan.next = *wanted.first;
    plan.change = true;
  } else if (wanted.first && *wanted.first < now.next) {
    kept = " (its next number stays " + std::to_string(now.next) +
           ": numbers handed out are never handed out again)";
  }
  // Without a wanted last the pool keeps the one it has, so no request lifts a limit.
  if (wanted.last && wanted.last != now.last) {
    // A last just below next is allowed and leaves no number to give: with next 51, 50 passes (51
    // < 51 is false) and 49 is refused (50 < 51).
    if (*wanted.last + 1 < now.next) {
      plan.error = "the last serial number " + std::to_string(*wanted.last) +
                   " is below numbers already handed out (the next is " + std::to_string(now.next) +
                   ")";
      return plan;
    }
    plan.last = wanted.last;
    plan.change = true;
  }
  // Catches a first raised past a last that stayed: next 5, last 100 and a wanted first of 200
  // give 101 < 200, refused.
  if (plan.last && *plan.last + 1 < plan.next) {
    plan.error = "the last serial number " + std::to_string(*plan.last) + " is below the first, " +
                 std::to_string(plan.next);
    return plan;
  }
  plan.said = (plan.change ? "set the serial pool: numbers " : "kept the serial pool: numbers ") +
              Range(plan.next, plan.last) + kept;
  return plan;
}

std::string DuplicatePrefix(std::uint64_t serial) {
  return "serial number " + std::to_string(serial) +
         " is already held by another board in the records store (station ";
}

std::string HeldNumberText(std::uint64_t serial, const std::string& station,
                           const std::string& port) {
  return "serial number " + std::to_string(serial) +
         " is already held by another board in the records store (station " + station + ", port " +
         port + "): nothing was erased";
}

std::optional<std::uint64_t> HeldNumberOf(const std::string& message) {
  constexpr std::string_view kStart = "serial number ";
  if (!message.starts_with(kStart)) return std::nullopt;
  std::uint64_t n = 0;
  const char* first = message.data() + kStart.size();
  const char* end = message.data() + message.size();
  const auto [at, ec] = std::from_chars(first, end, n);
  // Rebuilding the prefix from the parsed number checks the words after it and the digits too: 007
  // parses as 7 but does not match. A number beyond 64 bits sets ec.
  if (ec != std::errc() || at == first || !message.starts_with(DuplicatePrefix(n))) {
    return std::nullopt;
  }
  return n;
}

std::string PoolExhaustedText(const std::string& last) {
  return "the serial pool is exhausted" +
         (last.empty() ? std::string() : " (its last number, " + last + ", was handed out)") +
         ": nothing was erased; the store's owner extends it with `brevant-cli records init URL "
         "--last-serial M`";
}

}  // namespace brevant::records
