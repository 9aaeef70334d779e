#pragma once
// CLI11's command, declared for the headers that add options to one; only
// the options' .cpp files include CLI11 itself (a private dependency of the
// command line's library).

namespace CLI {  // NOLINT(readability-identifier-naming): CLI11's own name
class App;
}  // namespace CLI
