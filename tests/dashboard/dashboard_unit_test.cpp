// The dashboard's pure parts: what it does to text from outside, its JSON,
// its page, the listen address, where a request read so far ends, and the
// store's figures as the page's view.

#include <gtest/gtest.h>

#include "dashboard/listen_address.h"
#include "dashboard/production_line_json.h"
#include "dashboard/production_line_page.h"
#include "dashboard/request_reader.h"
#include "dashboard/shown_text.h"
#include "dashboard/store_production_line_source.h"

using namespace brevant::dashboard;

namespace {

// Fixed inputs go through the dashboard's text, JSON, page, address, request and store-view
// functions, and the results are compared with literal expectations, with no socket, store or real
// clock involved. Time enters as plain numbers relative to kNow, so ages and hour boundaries come
// out the same on every run. Most tests walk a table of cases and stream the case's input or
// expected text into the failure message. The JSON and page tests fill a ProductionLineView by
// hand, while the last test derives one from a records snapshot.
constexpr std::int64_t kHour = 3'600'000;
// This is a whole multiple of kHour (500,000 hours), so it is also the start of a chart hour. The
// hour expectations below rely on that: moved by half an hour, kNow - 23 * kHour would no longer
// be a bar's start.
constexpr std::int64_t kNow = 1'800'000'000'000;  // 2027-01-15T08:00:00Z

TEST(ShownText, EscapesForHtmlAndJson) {
  struct Case {
    std::string in, html, json;
  };
  // Control characters become visible text first, and JSON then escapes the backslash of that
  // text. ESC therefore shows as \x1b on the page and is written with two backslashes in JSON, so
  // a script that parses it gets the same visible text and not the control byte. In JSON only the
  // "<" of a tag is rewritten, which is enough to keep a tag from opening. The NUL case passes its
  // length because a plain literal would end at the zero byte.
  const Case cases[] = {
      {"APP-2.1", "APP-2.1", "\"APP-2.1\""},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
       "\"\\u003cscript>alert(1)\\u003c/script>\""},
      {"a\"b'c&d", "a&quot;b&#39;c&amp;d", "\"a\\\"b'c&d\""},
      {"\x1b[31mred", "\\x1b[31mred", "\"\\\\x1b[31mred\""},
      {"line\nbreak", "line\\x0abreak", "\"line\\\\x0abreak\""},
      {std::string("a\0b", 3), "a\\x00b", "\"a\\\\x00b\""},
      {"\xff\xfe", "\xEF\xBF\xBD\xEF\xBF\xBD", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong '/'
      {"\xC2\x9B", "\\u009b", "\"\\\\u009b\""},                                  // C1 CSI
      {"Grüße", "Grüße", "\"Grüße\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HtmlText(c.in), c.html) << c.in;
    EXPECT_EQ(JsonText(c.in), c.json) << c.in;
  }
}

// Fields not set here keep PortTile's defaults, which the JSON test relies on for its second tile:
// percent 0, empty cause and text, and a null serial.
PortTile Tile(std::string station, std::string port, PortState state, std::int64_t updated) {
  PortTile t;
  t.station = std::move(station);
  t.port = std::move(port);
  t.state = state;
  t.updatedMs = updated;
  return t;
}

TEST(ProductionLineJson, CarriesEveryFieldWithTextsEscaped) {
  ProductionLineView v;
  v.nowMs = kNow;
  // One second old is under the 10,000 ms limit, so not_seen_s is null for this tile. The next
  // tile is 12,500 ms old and reports 12, the age in whole seconds rounded down.
  PortTile failed = Tile("st-1", "ttyUSB0", PortState::kFailed, kNow - 1000);
  failed.cause = "the device refused block 3";
  failed.executeText = "<img src=x onerror=alert(1)>";
  failed.serial = 10427;
  v.tiles.push_back(failed);
  // A long name loses its start on the tile, as on the station's screen.
  v.tiles.push_back(Tile("st-2", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                         PortState::kWaiting, kNow - 12'500));
  // boards, ok, failed, retrying, attempts, failed attempts, first pass
  v.totals = {"", 8 * kHour, {101, 90, 10, 1, 120, 30, 88}, 40.5};
  // The same counts as the totals, so both must give the same yield: 88 boards ok at their first
  // attempt out of 101 is 0.87129, written with four decimals as 0.8713.
  v.stations = {{"st-1", {101, 90, 10, 1, 120, 30, 88}}};
  v.hours = {{kNow - kHour, 30, 2}, {kNow, 5, 0}};
  v.causes = {{"write (exit 7)", 6}};
  const std::string json = ProductionLineJson(v);
  // The whole string is compared, so a renamed, added or reordered field fails here as well as a
  // wrong value.
  EXPECT_EQ(json,
            "{\"now_ms\":1800000000000,\"not_seen_after_ms\":10000,\"tiles\":["
            "{\"station\":\"st-1\",\"port\":\"ttyUSB0\",\"port_shown\":\"ttyUSB0\","
            "\"state\":\"failed\",\"percent\":0,"
            "\"cause\":\"the device refused block 3\","
            "\"execute_text\":\"\\u003cimg src=x onerror=alert(1)>\",\"serial\":10427,"
            "\"updated_ms\":1799999999000,\"not_seen_s\":null},"
            "{\"station\":\"st-2\","
            "\"port\":\"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\","
            "\"port_shown\":\"\xE2\x80\xA6"
            "ART_A50285BI-if00-port0\","
            "\"state\":\"waiting\",\"percent\":0,"
            "\"cause\":\"\",\"execute_text\":\"\",\"serial\":null,"
            "\"updated_ms\":1799999987500,\"not_seen_s\":12}],"
            "\"totals\":{\"lot\":\"\",\"span_hours\":8,\"boards\":101,\"ok\":90,\"failed\":10,"
            "\"retrying\":1,\"attempts\":120,\"failed_attempts\":30,"
            "\"first_pass_yield\":0.8713,\"ok_per_hour\":40.5000},"
            "\"stations\":[{\"station\":\"st-1\",\"boards\":101,\"ok\":90,\"failed\":10,"
            "\"retrying\":1,\"attempts\":120,\"failed_attempts\":30,"
            "\"first_pass_yield\":0.8713}],"
            "\"hours\":[{\"start_ms\":1799996400000,\"ok\":30,\"failed\":2},"
            "{\"start_ms\":1800000000000,\"ok\":5,\"failed\":0}],"
            "\"causes\":[{\"cause\":\"write (exit 7)\",\"count\":6}]}");
  // The same view as a page: the tile's text is the ellipsis and the last 23 characters of the
  // port, while the title attribute keeps the full name.
  PageContent page;
  page.view = v;
  EXPECT_NE(
      ProductionLinePage(page).find(
          "<span class=\"port\" "
          "title=\"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\">\xE2\x80\xA6"
          "ART_A50285BI-if00-port0</span>"),
      std::string::npos);
}

TEST(ProductionLinePage, ShowsHostileTextsAsText) {
  ProductionLineView v;
  v.nowMs = kNow;
  PortTile t = Tile("<b>st</b>", "p'1", PortState::kFailed, kNow);
  t.executeText = "<script>alert(1)</script>";
  // The leading quote and bracket would end an attribute value and its tag if the text were put
  // into one unescaped.
  t.cause = "\"><svg onload=alert(1)>";
  v.tiles.push_back(t);
  v.totals.lot = "<i>L7</i>";
  PageContent c;
  c.view = v;
  // With no serial parsed from the search text, the page answers "not a serial number" and repeats
  // what was typed, so that echo has to be escaped too.
  c.search = UnitSearch{"<script>x</script>", std::nullopt, {}, ""};
  const std::string page = ProductionLinePage(c);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&quot;&gt;&lt;svg onload=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;st&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page.find("lot &lt;i&gt;L7&lt;/i&gt;"), std::string::npos);
  EXPECT_NE(page.find("not a serial number: &lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  // The only script is the page's own file; no markup from the texts.
  for (const char* raw : {"<script>alert", "<svg onload", "<b>st", "<i>L7", "<script>x"}) {
    // These are the openings of the texts set above. "<script>alert" cannot match the page's own
    // script tag, which has a src attribute after the name.
    EXPECT_EQ(page.find(raw), std::string::npos) << raw;
  }
  EXPECT_NE(page.find("<script src=\"/app.js\" defer></script>"), std::string::npos);
  EXPECT_EQ(page.find("style="), std::string::npos);  // CSP: no inline style
  EXPECT_NE(page.find("tile failed"), std::string::npos);
}

TEST(ProductionLinePage, TileStates) {
  struct Case {
    PortTile tile;
    const char* tileClass;
    const char* stateText;
  };
  PortTile flashing = Tile("s", "p", PortState::kFlashing, kNow - 500);
  flashing.percent = 42;
  // Age outranks state: at 9,999 ms a tile still shows its own state, at exactly 10,000 ms it
  // turns to "not seen", even if it had failed. The seconds are rounded down, so 75,400 ms reads
  // 75 s. The angle brackets in the expected text pin the element's whole content, so extra words
  // beside the state would fail.
  const Case cases[] = {
      {Tile("s", "p", PortState::kWaiting, kNow), "tile waiting", ">waiting<"},
      {flashing, "tile flashing", ">flashing 42 %<"},
      {Tile("s", "p", PortState::kOk, kNow - 9'999), "tile ok", ">ok<"},
      {Tile("s", "p", PortState::kFailed, kNow), "tile failed", ">FAILED<"},
      {Tile("s", "p", PortState::kFlashing, kNow - 10'000), "tile notseen", ">not seen for 10 s<"},
      {Tile("s", "p", PortState::kFailed, kNow - 75'400), "tile notseen", ">not seen for 75 s<"},
  };
  for (const Case& c : cases) {
    ProductionLineView v;
    v.nowMs = kNow;
    v.tiles = {c.tile};
    PageContent content;
    content.view = v;
    const std::string page = ProductionLinePage(content);
    EXPECT_NE(page.find(c.tileClass), std::string::npos) << c.stateText;
    EXPECT_NE(page.find(c.stateText), std::string::npos) << c.stateText;
  }
}

TEST(ListenAddress, Parses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // A bare number is a port on the loopback address, and port 0 is accepted. An IPv6 host needs
  // brackets, since in "::1:8080" the port can't be told from the address. 65536 is one above the
  // largest port.
  const Case cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"[::1]:8080", true, "::1", 8080},
      {"9000", true, "127.0.0.1", 9000},
      {"localhost:0", true, "localhost", 0},
      {"::1:8080", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {":8080", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:80x", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},
  };
  for (const Case& c : cases) {
    const auto a = ParseListenAddress(c.text);
    // An assertion rather than an expectation, because the lines below dereference the result.
    // Refused cases stop at the continue, so their host and port columns are placeholders.
    ASSERT_EQ(a.has_value(), c.ok) << c.text;
    if (!a) continue;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
  }
  // The host is held without brackets, so the text form has to put them back for IPv6.
  EXPECT_EQ(ListenAddressText({"::1", 8080}), "[::1]:8080");
}

TEST(RequestEnd, AtTheBlankLineAndAfterTheBodyTheHeadAnnounces) {
  RequestLimits limits;
  // Small limits keep the edge cases short. A head of 64 bytes with its blank line is still
  // complete (5 + 55 + 4), but 64 bytes without one are already too large, while 63 may still go
  // on.
  limits.maxHead = 64;
  limits.maxBody = 8;
  using P = RequestProgress;
  struct Case {
    std::string bytes;
    P progress;
    std::size_t length;
  };
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";  // 27 bytes
  // The length counts the head, its blank line and the body, and is 0 until the request is
  // complete. In the "abcdef" case the head is 40 bytes and the announced body 5, giving 45; the
  // sixth letter is left out.
  const Case cases[] = {
      {"", P::kIncomplete, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\n", P::kIncomplete, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r", P::kIncomplete, 0},
      {get, P::kComplete, 27},
      {get + "GET /next", P::kComplete, 27},  // one request per connection
      {"GET / HTTP/1.1\r\n\r\n", P::kComplete, 18},
      // A body of at most maxBody is waited for, whatever the name's case.
      {"POST / HTTP/1.1\r\ncontent-LENGTH:  5 \r\n\r\nabc", P::kIncomplete, 0},
      {"POST / HTTP/1.1\r\ncontent-LENGTH:  5 \r\n\r\nabcdef", P::kComplete, 45},
      // A longer one, or a length that is no number: the head alone.
      {"POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n", P::kComplete, 38},
      {"POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", P::kComplete, 39},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", P::kComplete, 39},
      {"GET / HTTP/1.1\r\nX-Content-Length: 5\r\n\r\n", P::kComplete, 39},
      // No blank line within maxHead, or one beyond it.
      {"GET /" + std::string(59, 'a'), P::kTooLarge, 0},
      {"GET /" + std::string(58, 'a'), P::kIncomplete, 0},
      {"GET /" + std::string(59, 'a') + "\r\n\r\n", P::kTooLarge, 0},
      {"GET /" + std::string(55, 'a') + "\r\n\r\n", P::kComplete, 64},
  };
  for (const Case& c : cases) {
    const RequestSoFar so = RequestEnd(c.bytes, limits);
    EXPECT_EQ(so.progress, c.progress) << c.bytes;
    EXPECT_EQ(so.length, c.length) << c.bytes;
  }
}

// The page's figures are the records' boards and attempts
// (board_counts.h), at the store's clock: tiles of stations silent past
// --retire leave, a stopped port is never "not seen".
TEST(ProductionLineViewOf, BoardsHoursStationsAndRate) {
  using brevant::records::AttemptRecord;
  brevant::records::ProductionLineSnapshot f;
  // A minute past the hour, so the newest bar starts at kNow and the rate's time span doesn't end
  // on a round hour.
  f.nowMs = kNow + 60'000;
  f.ports.push_back({"st", "p", "failed", 0, "cause", "APP", 7, kNow - 3000, kNow - 3000});
  f.ports.push_back({"st", "q", "stopped", 0, "", "", std::nullopt, kNow - kHour, kNow - kHour});
  f.ports.push_back({"old", "p", "ok", 0, "", "", std::nullopt, kNow - 13 * kHour, 0});
  int n = 0;
  // Appends to the snapshot in call order, which the resize near the end depends on. A failed
  // attempt is a "write" with exit code 7, and `final` false means that another attempt at the
  // board is to follow.
  const auto attempt = [&](const char* station, const char* board, int number, bool ok, bool final,
                           std::int64_t endedMs) {
    AttemptRecord a;
    a.id = std::to_string(++n);
    a.station = station;
    a.port = "p";
    a.boardKey = board;
    a.attempt = number;
    a.final = final;
    a.result = ok ? "ok" : "write";
    a.exitCode = ok ? 0 : 7;
    a.startedMs = endedMs - 1000;
    a.endedMs = endedMs;
    f.attempts.push_back(a);
  };
  // Too old for the shift, still in the chart's oldest hour.
  attempt("st", "b0", 1, true, true, kNow - 23 * kHour);
  // In the shift: ok at once; recovered on a retry; failed twice; one
  // still being retried; ten more ok on another station.
  attempt("st", "b1", 1, true, true, kNow - 2 * kHour);
  attempt("st", "b2", 1, false, false, kNow - kHour);
  attempt("st", "b2", 2, true, true, kNow - kHour + 10);
  attempt("st", "b3", 1, false, false, kNow - 100);
  attempt("st", "b3", 2, false, true, kNow - 50);
  for (int i = 0; i < 10; ++i) {
    attempt("st2", ("c" + std::to_string(i)).c_str(), 1, true, true, kNow - 30 * 60'000);
  }
  attempt("st3", "d1", 1, false, false, kNow);
  ProductionLineSettings settings;
  const ProductionLineView v = ProductionLineViewOf(f, settings);
  EXPECT_EQ(v.nowMs, kNow + 60'000);
  ASSERT_EQ(v.tiles.size(), 2u);  // "old" retired
  EXPECT_EQ(v.tiles[1].state, PortState::kStopped);
  EXPECT_FALSE(NotSeenSeconds(v.tiles[1], v.nowMs).has_value());
  // Boards are b1 to b3, ten from st2 and d1, 14 in all. Only b3 has failed for good, since b2
  // recovered and d1 isn't final. Failed attempts count each try: one for b2, two for b3 and one
  // for d1. First pass leaves out b2, so it is 11 and not 12.
  const brevant::records::BoardCounts& t = v.totals.counts;
  EXPECT_EQ(t.boards, 14u);
  EXPECT_EQ(t.ok, 12u);
  EXPECT_EQ(t.failed, 1u);
  EXPECT_EQ(t.retrying, 1u);
  EXPECT_EQ(t.attempts, 16u);
  EXPECT_EQ(t.failedAttempts, 4u);
  EXPECT_EQ(t.firstPassOk, 11u);
  ASSERT_EQ(v.stations.size(), 3u);
  EXPECT_EQ(v.stations[0].station, "st");
  EXPECT_EQ(v.stations[0].counts.ok, 2u);
  EXPECT_EQ(v.stations[0].counts.failed, 1u);
  EXPECT_EQ(v.stations[0].counts.attempts, 5u);
  EXPECT_EQ(v.stations[1].counts.ok, 10u);
  ASSERT_EQ(v.hours.size(), kChartHours);
  EXPECT_EQ(v.hours.front().startMs, kNow - 23 * kHour);
  EXPECT_EQ(v.hours.front().ok, 1u);
  EXPECT_EQ(v.hours.back().failed, 0u);  // st3's board is still being retried
  EXPECT_EQ(v.causes[0].cause, "write, exit 7");
  // Causes count attempts, not boards, so the retried failures of b2 and d1 are included.
  EXPECT_EQ(v.causes[0].count, 4u);
  ASSERT_TRUE(v.totals.okPerHour.has_value());
  // The rate runs from the start of the shift's first attempt, one second before b1 ended, to the
  // snapshot's clock a minute after kNow. That is 2 h and 61 s, or about 5.95 ok boards an hour.
  EXPECT_NEAR(*v.totals.okPerHour, 12.0 * kHour / (2 * kHour + 61'000), 1e-9);

  // No rate before 10 ok boards.
  f.attempts.resize(6);
  EXPECT_FALSE(ProductionLineViewOf(f, settings).totals.okPerHour.has_value());
  const auto q = ProductionLineQueryOf({"L7", 4 * kHour, kRetireAfterMs});
  // The shift is only 4 hours here, but the chart still needs its 24 hours of records, so the
  // query must not shrink with the shift.
  EXPECT_EQ(q.backMs, 24 * kHour);
  EXPECT_EQ(q.lot, "L7");
}

}  // namespace
