// A dashboard over a line held in memory, for the browser test, the
// benchmark and the page's picture: it serves on 127.0.0.1 (a free port, or
// the one given), prints "port N", and takes the line on standard input,
// one tab-separated command a line (\t, \n, \\ and \xNN in a field stand for
// their byte). Lines gather until "commit", which shows them at once:
//   tile STATION PORT STATE PERCENT CAUSE EXECUTE-TEXT SERIAL|- AGE-MS
//   totals OK FAILED FIRST-ATTEMPTS FIRST-OK OK-PER-HOUR|- [LOT]
//   hour AGO OK FAILED            (AGO 0: this hour, up to 23)
//   cause TEXT COUNT
//   history SERIAL STATION PORT RESULT EXIT-CODE MESSAGE EXECUTE-TEXT MINUTES-AGO
//   clear                          (forget the tiles, hours and causes)
//   commit
// It ends at the end of its input.

#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>

#include "dashboard/memory_production_line_source.h"
#include "dashboard/production_line_server.h"

using namespace brevant::dashboard;

namespace {

std::string Unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    if (c == 't') {
      out += '\t';
    } else if (c == 'n') {
      out += '\n';
    } else if (c == 'x' && i + 2 < field.size()) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string f;
  while (std::getline(in, f, '\t')) fields.push_back(Unescaped(f));
  return fields;
}

}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 0;
  MemoryProductionLineSource source;
  LiveFeed feed(source, SystemWallClock, std::chrono::seconds(10));
  ServerSettings settings;
  settings.listen = {"127.0.0.1", port};
  ProductionLineServer server(source, feed, settings);
  const ListenResult r = server.Listen();
  if (!r.ok) {
    std::fprintf(stderr, "production_line_harness: %s\n", r.problem.c_str());
    return 2;
  }
  feed.Start();
  std::thread serving([&] { server.Serve(); });
  std::printf("port %d\n", r.port);
  std::fflush(stdout);

  ProductionLineView view;
  view.hours.resize(kChartHours);
  view.totals.spanMs = 8 * 3'600'000;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::vector<std::string> f = Fields(line);
    if (f.empty()) continue;
    const std::int64_t now = SystemWallClock();
    const std::int64_t hour = now / 3'600'000;
    for (std::size_t i = 0; i < kChartHours; ++i) {
      view.hours[i].startMs = (hour - 23 + static_cast<std::int64_t>(i)) * 3'600'000;
    }
    const std::string& what = f[0];
    if (what == "tile" && f.size() >= 9) {
      PortTile t;
      t.station = f[1];
      t.port = f[2];
      t.state = f[3] == "flashing"  ? PortState::kFlashing
                : f[3] == "ok"      ? PortState::kOk
                : f[3] == "failed"  ? PortState::kFailed
                : f[3] == "stopped" ? PortState::kStopped
                                    : PortState::kWaiting;
      t.percent = std::stoi(f[4]);
      t.cause = f[5];
      t.executeText = f[6];
      if (f[7] != "-") t.serial = std::stoull(f[7]);
      t.updatedMs = now - std::stoll(f[8]);
      bool replaced = false;
      for (PortTile& old : view.tiles) {
        if (old.station == t.station && old.port == t.port) {
          old = t;
          replaced = true;
        }
      }
      if (!replaced) view.tiles.push_back(t);
    } else if (what == "totals" && f.size() >= 6) {
      // ok, failed, boards, boards ok at their first attempt
      brevant::records::BoardCounts& c = view.totals.counts;
      c.ok = static_cast<unsigned>(std::stoul(f[1]));
      c.failed = static_cast<unsigned>(std::stoul(f[2]));
      c.boards = static_cast<unsigned>(std::stoul(f[3]));
      c.firstPassOk = static_cast<unsigned>(std::stoul(f[4]));
      c.retrying = c.boards > c.ok + c.failed ? c.boards - c.ok - c.failed : 0;
      c.attempts = c.boards;
      view.totals.okPerHour = f[5] == "-" ? std::nullopt : std::optional<double>(std::stod(f[5]));
      view.totals.lot = f.size() > 6 ? f[6] : "";
    } else if (what == "hour" && f.size() >= 4) {
      HourCount& h = view.hours[kChartHours - 1 - std::stoul(f[1])];
      h.ok = static_cast<unsigned>(std::stoul(f[2]));
      h.failed = static_cast<unsigned>(std::stoul(f[3]));
    } else if (what == "cause" && f.size() >= 3) {
      view.causes.push_back({f[1], static_cast<unsigned>(std::stoul(f[2]))});
    } else if (what == "history" && f.size() >= 9) {
      UnitAttempt a{now - std::stoll(f[8]) * 60'000,
                    f[2],
                    f[3],
                    "",
                    f[7],
                    f[4],
                    std::stoi(f[5]),
                    f[6],
                    1,
                    "",
                    ""};
      std::vector<UnitAttempt> attempts;
      source.History(std::stoull(f[1]), attempts);
      a.attempt = static_cast<int>(attempts.size()) + 1;
      attempts.push_back(a);
      source.SetHistory(std::stoull(f[1]), attempts);
    } else if (what == "clear") {
      view.tiles.clear();
      view.causes.clear();
      for (HourCount& h : view.hours) h.ok = h.failed = 0;
    } else if (what == "commit") {
      source.SetView(view);
    } else {
      std::fprintf(stderr, "production_line_harness: cannot read '%s'\n", line.c_str());
    }
  }
  feed.Stop();
  server.Stop();
  serving.join();
  return 0;
}
