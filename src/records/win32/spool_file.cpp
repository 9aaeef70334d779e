// The spool's file (spool.h) on Windows: this build keeps no records store
// (no database library is built for it), so it has no spool either.

#include "records/spool.h"

namespace brevant::records {
namespace {

constexpr const char* kUnavailable = "records are not available on this build";

}  // namespace

SpoolCheck Spool::Check(const std::function<bool()>&, const std::function<void()>&) const {
  return {SpoolProblem::kUnusable, kUnavailable};
}

std::string Spool::Append(const AttemptRecord&) {
  return kUnavailable;
}

std::string Spool::MarkSent(const std::string&) {
  return kUnavailable;
}

std::string Spool::Read(SpoolContent& content) const {
  content = {};
  return kUnavailable;
}

std::string Spool::DropWhenAllSent() {
  return kUnavailable;
}

}  // namespace brevant::records
