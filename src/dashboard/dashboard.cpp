/*
 * Turns the settings into a running page: it parses the two addresses, opens the store twice, then
 * starts the feed and blocks in the server until Stop is called. Each failed step prints its
 * reason to err and returns before the next begins. Run's locals are lent to Stop through two
 * pointers, and mutex_ guards these together with stopped_.
 */
#include "dashboard/dashboard.h"

#include "records/records_url.h"

namespace brevant::dashboard {
namespace {

// How often the line is read again with no change: the chart's hours move
// on, and a station that came back is seen.
constexpr std::chrono::seconds kRefresh{10};

std::unique_ptr<records::RecordsStore> OpenStore(const records::RecordsUrl& url,
                                                 std::string& problem) {
  auto store = records::MakeRecordsStore(url);
  records::StoreResult r = store->Connect();
  // The schema is looked at only once connected, so problem tells of the first step that failed.
  if (r.Ok()) r = store->CheckSchema();
  if (!r.Ok()) {
    problem = r.message;
    return nullptr;
  }
  return store;
}

}  // namespace

int Dashboard::Run(const DashboardSettings& settings, std::FILE* out, std::FILE* err) {
  const auto listen = ParseListenAddress(settings.listen);
  if (!listen) {
    std::fprintf(err,
                 "brevant-cli: --listen needs ADDRESS:PORT (127.0.0.1:8080, [::1]:8080, "
                 "0.0.0.0:8080) or a port, got '%s'\n",
                 settings.listen.c_str());
    return kExitListen;
  }
  const records::RecordsUrlParse url = records::ParseRecordsUrl(settings.recordsUrl);
  if (!url.url) {
    std::fprintf(err, "brevant-cli: %s\n", url.error.c_str());
    return kExitListen;
  }
  std::string problem;
  auto reader = OpenStore(*url.url, problem);
  // Skipped when the first open failed, which keeps that failure's message in problem.
  auto waiter = reader ? OpenStore(*url.url, problem) : nullptr;
  if (!waiter) {
    std::fprintf(err, "brevant-cli: %s\n", problem.c_str());
    return kExitRecords;
  }
  StoreProductionLineSource source(std::move(reader), std::move(waiter), settings.productionLine);
  LiveFeed feed(source, SystemWallClock, kRefresh);
  ServerSettings serverSettings;
  serverSettings.listen = *listen;
  ProductionLineServer server(source, feed, serverSettings);
  const ListenResult listening = server.Listen();
  if (!listening.ok) {
    std::fprintf(err, "brevant-cli: cannot listen on %s: %s\n", ListenAddressText(*listen).c_str(),
                 listening.problem.c_str());
    return kExitListen;
  }
  feed.Start();
  {
    std::lock_guard lock(mutex_);
    // A Stop that came earlier found both pointers null and could only set stopped_. Testing it
    // under the lock that publishes the pointers leaves no gap in which a stop is lost.
    if (stopped_) {
      feed.Stop();
      return kExitStopped;
    }
    server_ = &server;
    feed_ = &feed;
  }
  ListenAddress shown = *listen;
  shown.port = listening.port;
  std::fprintf(out, "Serving the line on http://%s/ (Ctrl-C ends)\n",
               ListenAddressText(shown).c_str());
  // Serve blocks, so a buffered line would reach a pipe or file only at the end.
  std::fflush(out);
  server.Serve();
  {
    std::lock_guard lock(mutex_);
    // Cleared under the lock before server and feed go out of scope, so a late Stop cannot reach
    // destroyed objects.
    server_ = nullptr;
    feed_ = nullptr;
  }
  feed.Stop();
  return kExitStopped;
}

void Dashboard::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // The streams end with the feed; then the server stops taking requests.
  if (feed_) feed_->Stop();
  if (server_) server_->Stop();
}

}  // namespace brevant::dashboard
