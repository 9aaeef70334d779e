// Taking a serial number and writing an attempt's record, as a station does
// once per board, on the store the URL in BREVANT_BENCH_RECORDS names (run
// it through tests/records/with-postgres for a PostgreSQL on this machine;
// without the variable it uses a SQLite file). The target: a median of at
// most 20 ms each.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/loaded_module.h"
#include "records/records_store.h"
#include "records/records_url.h"

namespace {

using namespace brevant::records;

std::string Url() {
  if (const char* url = std::getenv("BREVANT_BENCH_RECORDS"); url && *url) return url;
  if (const char* port = std::getenv("PGPORT")) {
    return std::string("postgresql://") + std::getenv("PGUSER") + "@localhost:" + port +
           "/postgres";
  }
  return "sqlite:" + (std::filesystem::temp_directory_path() / "brevant-records-bench.db").string();
}

std::unique_ptr<RecordsStore> ReadyStore() {
  brevant::platform::SetModuleFolder(BREVANT_BUILD_MODULE_FOLDER);  // not beside brevant-cli
  auto store = MakeRecordsStore(*ParseRecordsUrl(Url()).url);
  const InitReport init = store->Init({});
  if (!init.status.Ok()) {
    std::fprintf(stderr, "records bench: %s\n", init.status.message.c_str());
    std::exit(1);
  }
  return store;
}

void TakeNumber(benchmark::State& state) {
  auto store = ReadyStore();
  for (auto _ : state) {
    const NumberTake t = store->TakeNumber("bench", "/dev/ttyUSB0");
    if (!t.number) state.SkipWithError(t.status.message.c_str());
    benchmark::DoNotOptimize(t.number);
  }
}

void WriteRecord(benchmark::State& state) {
  auto store = ReadyStore();
  AttemptRecord r;
  r.station = "bench";
  r.port = "/dev/ttyUSB0";
  r.executeText = "APP-2.1";
  r.file = "/srv/fw/app.bin";
  r.fileSha256 = std::string(64, 'a');
  r.result = "ok";
  r.toolVersion = "bench";
  for (auto _ : state) {
    r.id = NewRecordId();
    r.startedMs = r.endedMs = NowMs();
    const StoreResult s = store->Insert(r);
    if (!s.Ok()) state.SkipWithError(s.message.c_str());
  }
}

BENCHMARK(TakeNumber)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(WriteRecord)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
