/*
 * Turns attempt records into the text of a report, and reads the time given with --since.
 * ReportText, HistoryText and ImageUnitsText each build one whole string, as JSON, CSV or a table,
 * and leave the printing to the caller. They share small helpers for times, cells and attempts, so
 * a change in one of those can show in several reports at once. A missing value has its own form
 * in each format: a yield that does not exist is null in JSON, an empty cell in CSV and a dash in
 * the table.
 */
#include "cli/report/report_text.h"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "cli/output/json_text.h"
#include "cli/output/update_log.h"
#include "cli/terminal/safe_text.h"
#include "update/board_failure.h"
#include "update/failure_text.h"

namespace brevant::cli {
namespace {

using records::AttemptRecord;
using records::Report;
using records::ReportGroup;

// Records hold times as milliseconds since the system clock's epoch, so 0 is 1970-01-01T00:00:00Z.
std::chrono::system_clock::time_point TimeOf(std::int64_t ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// For the table: 11 of 12 boards, a share of 0.91666, gives "91.7 %".
std::string Percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f %%", share * 100);
  return text;
}

// For JSON and CSV, which carry the share itself: the same 11 of 12 gives "0.9167".
std::string Fixed(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.4f", share);
  return text;
}

// One text cell. A spreadsheet takes a cell that begins with = + - @, a tab
// or a carriage return for a formula and runs it (a lot named
// =HYPERLINK(...)), so such a cell gets a leading apostrophe, which the
// spreadsheet shows the text behind. Whether a cell is text is the column's
// type, never its value: a lot named "-5" is text; counts, serial numbers and
// yields are numbers and are written as they are, without this.
std::string CsvText(const std::string& text) {
  std::string field = text;
  if (!field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string::npos) {
    field.insert(field.begin(), '\'');
  }
  // Quoting comes after the apostrophe, so that the apostrophe lands inside the quotes: =a,b
  // becomes "'=a,b". A quote within the field is doubled, so a"b becomes "a""b". Without a comma,
  // quote or line break the field stays bare.
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string out = "\"";
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Two digits for each byte, high half first: a letter A and a line feed give "410a". The result is
// plain ASCII whatever the bytes are.
std::string Hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
    out += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

// Text that already fills the width comes back whole and is not cut, so the caller must size the
// column for its longest cell.
std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Puts the spaces in front so that numbers align at their last digit. A number too long for its
// column pushes the row to the right but loses no digit.
std::string PadLeft(const std::string& text, std::size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// Empty when there is no yield to give. CSV uses that as an empty cell, while GroupJson must
// replace it with null, because a key with nothing after its colon is not valid JSON.
std::string YieldFixed(const records::BoardCounts& c) {
  const auto y = c.FirstPassYield();
  return y ? Fixed(*y) : "";
}

std::string GroupJson(const ReportGroup& g) {
  const records::BoardCounts& c = g.counts;
  const std::string yield = YieldFixed(c);
  return "{\"key\":" + JsonString(g.key) + ",\"boards\":" + std::to_string(c.boards) +
         ",\"ok\":" + std::to_string(c.ok) + ",\"failed\":" + std::to_string(c.failed) +
         ",\"retrying\":" + std::to_string(c.retrying) +
         ",\"attempts\":" + std::to_string(c.attempts) +
         ",\"failed_attempts\":" + std::to_string(c.failedAttempts) +
         ",\"first_pass_yield\":" + (yield.empty() ? "null" : yield) + "}";
}

// A group's figures as CSV cells, in the order of kCsvHead.
constexpr const char* kCsvHead =
    "boards,ok,failed,retrying,attempts,failed_attempts,first_pass_yield";
// Writes no comma at either end: the caller puts the group's key and a comma before it and the
// line break after it.
std::string CsvCells(const records::BoardCounts& c) {
  return std::to_string(c.boards) + "," + std::to_string(c.ok) + "," + std::to_string(c.failed) +
         "," + std::to_string(c.retrying) + "," + std::to_string(c.attempts) + "," +
         std::to_string(c.failedAttempts) + "," + YieldFixed(c);
}

// "time" is when the attempt ended; its start has a key of its own. The keys board, serial and
// message are left out when there is nothing to give, while other text fields are written even
// when empty, so a reader of this JSON must cope with those three missing.
std::string AttemptJson(const AttemptRecord& a) {
  std::string j = "{\"time\":" + JsonString(UtcTimestamp(TimeOf(a.endedMs)));
  j += ",\"started\":" + JsonString(UtcTimestamp(TimeOf(a.startedMs)));
  j += ",\"station\":" + JsonString(a.station);
  j += ",\"port\":" + JsonString(a.port);
  j += ",\"stable_name\":" + JsonString(a.stableName);
  j += ",\"lot\":" + JsonString(a.lot);
  j += ",\"operator\":" + JsonString(a.operatorName);
  if (!a.boardKey.empty()) j += ",\"board\":" + JsonString(a.boardKey);
  j += ",\"attempt\":" + std::to_string(a.attempt);
  j += std::string(",\"final\":") + (a.final ? "true" : "false");
  j += ",\"execute_text\":" + JsonString(a.executeText);
  // The execute text's bytes as the device sent them, whatever they are.
  j += ",\"execute_text_hex\":" + JsonString(Hex(a.executeText));
  j += ",\"file\":" + JsonString(a.file);
  j += ",\"file_sha256\":" + JsonString(a.fileSha256);
  j += ",\"image_sha256\":" + JsonString(a.imageSha256);
  j += ",\"size\":" + std::to_string(a.size);
  j += ",\"checksum\":" + JsonString(ChecksumText(a.checksum));
  if (a.serial) j += ",\"serial\":" + std::to_string(*a.serial);
  j += ",\"result\":" + JsonString(a.result);
  j += ",\"exit_code\":" + std::to_string(a.exitCode);
  if (!a.message.empty()) j += ",\"message\":" + JsonString(a.message);
  j += ",\"tool_version\":" + JsonString(a.toolVersion);
  return j + "}";
}

}  // namespace

// `by` becomes the heading of the key column and the JSON "by" value; it does not regroup
// anything, so it must name the grouping the report was built with. `hourLabel` is used only in
// the table's heading, and only for hours. JSON and the table carry causes, void numbers and
// duplicates too; CSV has just the groups and the total, which keeps the same columns in each row.
std::string ReportText(const Report& report, const std::string& by, const std::string& hourLabel,
                       ReportFormat format) {
  std::string out;
  if (format == ReportFormat::kJson) {
    out = "{\"by\":" + JsonString(by) + ",\"groups\":[";
    for (std::size_t i = 0; i < report.groups.size(); ++i) {
      // The comma goes before each element except the first, so an empty list comes out as []. The
      // lists below do the same.
      out += (i ? "," : "") + GroupJson(report.groups[i]);
    }
    out += "],\"total\":" + GroupJson(report.total) + ",\"causes\":[";
    for (std::size_t i = 0; i < report.causes.size(); ++i) {
      const auto& c = report.causes[i];
      out += std::string(i ? "," : "") + "{\"result\":" + JsonString(c.result) +
             ",\"exit_code\":" + std::to_string(c.exitCode) +
             ",\"count\":" + std::to_string(c.count) + "}";
    }
    out += "],\"void\":[";
    for (std::size_t i = 0; i < report.voids.size(); ++i) {
      const auto& v = report.voids[i];
      out += std::string(i ? "," : "") + "{\"serial\":" + std::to_string(v.serial) +
             ",\"station\":" + JsonString(v.station) + ",\"port\":" + JsonString(v.port) +
             ",\"taken\":" + JsonString(UtcTimestamp(TimeOf(v.takenMs))) + "}";
    }
    out += "],\"duplicates\":[";
    for (std::size_t i = 0; i < report.duplicates.size(); ++i) {
      const auto& d = report.duplicates[i];
      out += std::string(i ? "," : "") + "{\"serial\":" + std::to_string(d.serial) +
             ",\"record\":" + AttemptJson(d.record) + "}";
    }
    return out + "]}\n";
  }
  if (format == ReportFormat::kCsv) {
    out = by + "," + kCsvHead + "\n";
    for (const ReportGroup& g : report.groups) {
      out += CsvText(g.key) + "," + CsvCells(g.counts) + "\n";
    }
    out += "total," + CsvCells(report.total.counts) + "\n";
    return out;
  }
  std::string head = by == "hour" ? "HOUR (" + hourLabel + ")" : by;
  for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The first column fits the longest of the heading and the group keys, measured after
  // TerminalSafe because that is the text printed. With hours in UTC the heading has 10 characters
  // and a key like "2026-12-16 09:00Z" has 17, so the width is 17 + 2 = 19.
  std::size_t width = head.size();
  for (const ReportGroup& g : report.groups) width = std::max(width, TerminalSafe(g.key).size());
  width = std::max<std::size_t>(width, 5) + 2;
  out = Pad(head, width) +
        " BOARDS     OK  FAILED  RETRYING  ATTEMPTS  FAILED ATTEMPTS  FIRST-PASS YIELD\n";
  // The widths 7, 7, 8, 10, 10, 17 and 18 are those of the heading's columns, each with its
  // leading spaces; "  RETRYING" is 10. A heading that changes needs its width changed here.
  const auto row = [&](const ReportGroup& g) {
    const records::BoardCounts& c = g.counts;
    const auto yield = c.FirstPassYield();
    out += Pad(TerminalSafe(g.key), width) + PadLeft(std::to_string(c.boards), 7) +
           PadLeft(std::to_string(c.ok), 7) + PadLeft(std::to_string(c.failed), 8) +
           PadLeft(std::to_string(c.retrying), 10) + PadLeft(std::to_string(c.attempts), 10) +
           PadLeft(std::to_string(c.failedAttempts), 17) +
           PadLeft(yield ? Percent(*yield) : "-", 18) + "\n";
  };
  for (const ReportGroup& g : report.groups) row(g);
  row(report.total);
  out +=
      "(ok and failed count boards by their last attempt; a board still being retried counts "
      "in neither)\n";
  // This section and the two after it are left out, title included, when they have no entries.
  if (!report.causes.empty()) {
    out += "\nTop failure causes:\n";
    for (const auto& c : report.causes) {
      out += "  " + PadLeft(std::to_string(c.count), 5) + "  " +
             ResultAndExit(TerminalSafe(c.result), c.exitCode) + "\n";
    }
  }
  if (!report.voids.empty()) {
    out += "\nVoid numbers (taken over an hour ago, no attempt recorded):\n";
    for (const auto& v : report.voids) {
      out += "  " + std::to_string(v.serial) + "  " + TerminalSafe(v.station) + " " +
             TerminalSafe(v.port) + ", taken " + UtcTimestamp(TimeOf(v.takenMs)) + "\n";
    }
  }
  if (!report.duplicates.empty()) {
    out += "\nDuplicates (refused: another board holds the number):\n";
    for (const auto& d : report.duplicates) {
      out += "  " + std::to_string(d.serial) + "  " + TerminalSafe(d.record.station) + " " +
             TerminalSafe(d.record.port) + ", " + UtcTimestamp(TimeOf(d.record.endedMs)) + ": " +
             TerminalSafe(d.record.message) + "\n";
    }
  }
  return out;
}

// Does not filter: `attempts` must already be those of `serial`, and they are printed in the order
// given. `serial` itself fills the JSON head, the CSV column and the table's title, whatever the
// records say.
std::string HistoryText(std::uint64_t serial, const std::vector<AttemptRecord>& attempts,
                        ReportFormat format) {
  std::string out;
  if (format == ReportFormat::kJson) {
    out = "{\"serial\":" + std::to_string(serial) + ",\"attempts\":[";
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      out += (i ? "," : "") + AttemptJson(attempts[i]);
    }
    return out + "]}\n";
  }
  if (format == ReportFormat::kCsv) {
    // The cells below must follow this order by hand. The device's text appears only as hex here,
    // so its raw bytes cannot disturb the row.
    out =
        "time,station,port,stable_name,lot,operator,attempt,execute_text_hex,file,file_sha256,"
        "size,checksum,serial,result,exit_code,message,board,final,image_sha256\n";
    for (const AttemptRecord& a : attempts) {
      out += CsvText(UtcTimestamp(TimeOf(a.endedMs))) + "," + CsvText(a.station) + "," +
             CsvText(a.port) + "," + CsvText(a.stableName) + "," + CsvText(a.lot) + "," +
             CsvText(a.operatorName) + "," + std::to_string(a.attempt) + "," +
             CsvText(Hex(a.executeText)) + "," + CsvText(a.file) + "," + CsvText(a.fileSha256) +
             "," + std::to_string(a.size) + "," + CsvText(ChecksumText(a.checksum)) + "," +
             std::to_string(serial) + "," + CsvText(a.result) + "," + std::to_string(a.exitCode) +
             "," + CsvText(a.message) + "," + CsvText(a.boardKey) + "," + (a.final ? "1" : "0") +
             "," + a.imageSha256 + "\n";
    }
    return out;
  }
  // Only the table says this in words; with no attempts JSON has an empty list and CSV just its
  // head line.
  if (attempts.empty())
    return "No attempt recorded for serial number " + std::to_string(serial) + "\n";
  out = "Serial number " + std::to_string(serial) + ": " + std::to_string(attempts.size()) +
        (attempts.size() == 1 ? " attempt\n" : " attempts\n");
  for (const AttemptRecord& a : attempts) {
    out += "  " + UtcTimestamp(TimeOf(a.endedMs)) + "  " + TerminalSafe(a.station) + " " +
           TerminalSafe(a.stableName.empty() ? a.port : a.stableName) + "  attempt " +
           std::to_string(a.attempt) + "  " + ResultAndExit(TerminalSafe(a.result), a.exitCode) +
           "\n";
    // The first hash is the file's, the second that of the image sent.
    out += "    device '" + TerminalSafe(a.executeText) + "'  file " + a.fileSha256 + "  sent " +
           a.imageSha256 + " " + ChecksumText(a.checksum) + "  " + TerminalSafe(a.file) + "\n";
    // One of the two is enough for the line; the other is then printed empty.
    if (!a.lot.empty() || !a.operatorName.empty()) {
      out += "    lot " + TerminalSafe(a.lot) + "  operator " + TerminalSafe(a.operatorName) + "\n";
    }
    if (!a.message.empty()) out += "    " + TerminalSafe(a.message) + "\n";
  }
  return out;
}

std::string ImageUnitsText(const std::string& sha256, const std::vector<AttemptRecord>& attempts,
                           ReportFormat format) {
  // Keeps only attempts whose result is "ok", as a failed one did not give a unit this image. The
  // pointers refer into `attempts`, which must not change while they are in use. Whether the image
  // matches is not tested here; the caller's query has to see to that.
  std::vector<const AttemptRecord*> units;
  for (const AttemptRecord& a : attempts) {
    if (a.result == "ok") units.push_back(&a);
  }
  // Empty without a serial number, which suits a CSV cell. JSON leaves the key out instead, and
  // the table says "no serial".
  const auto serialText = [](const AttemptRecord& a) {
    return a.serial ? std::to_string(*a.serial) : std::string();
  };
  std::string out;
  if (format == ReportFormat::kJson) {
    out = "{\"image\":" + JsonString(sha256) + ",\"units\":[";
    for (std::size_t i = 0; i < units.size(); ++i) {
      const AttemptRecord& a = *units[i];
      out += std::string(i ? "," : "") + "{\"time\":" + JsonString(UtcTimestamp(TimeOf(a.endedMs)));
      if (a.serial) out += ",\"serial\":" + std::to_string(*a.serial);
      out += ",\"station\":" + JsonString(a.station) + ",\"port\":" + JsonString(a.port) +
             ",\"lot\":" + JsonString(a.lot) + ",\"board\":" + JsonString(a.boardKey) +
             ",\"attempt\":" + std::to_string(a.attempt) +
             ",\"file_sha256\":" + JsonString(a.fileSha256) +
             ",\"image_sha256\":" + JsonString(a.imageSha256) + "}";
    }
    return out + "]}\n";
  }
  if (format == ReportFormat::kCsv) {
    out = "time,serial,station,port,lot,board,attempt,file_sha256,image_sha256\n";
    for (const AttemptRecord* u : units) {
      const AttemptRecord& a = *u;
      out += CsvText(UtcTimestamp(TimeOf(a.endedMs))) + "," + serialText(a) + "," +
             CsvText(a.station) + "," + CsvText(a.port) + "," + CsvText(a.lot) + "," +
             CsvText(a.boardKey) + "," + std::to_string(a.attempt) + "," + a.fileSha256 + "," +
             a.imageSha256 + "\n";
    }
    return out;
  }
  // Tests the filtered list, so an image with nothing but failed attempts also ends here.
  if (units.empty()) return "No unit recorded with image " + sha256 + "\n";
  out = "Image " + sha256 + ": " + std::to_string(units.size()) +
        (units.size() == 1 ? " unit\n" : " units\n");
  for (const AttemptRecord* u : units) {
    const AttemptRecord& a = *u;
    out += "  " + UtcTimestamp(TimeOf(a.endedMs)) + "  " +
           (a.serial ? "serial " + serialText(a) : std::string("no serial")) + "  " +
           TerminalSafe(a.station) + " " +
           TerminalSafe(a.stableName.empty() ? a.port : a.stableName) + "  lot " +
           TerminalSafe(a.lot) + "\n";
    out += "    file " + a.fileSha256 + "  sent " + a.imageSha256 + "\n";
  }
  return out;
}

// Tries a span first and then a date, and returns nothing when the text is neither. The result is
// milliseconds since 1970 in UTC. With "24h" the digits are 24 and the scale 3,600,000, so it is
// nowMs - 86,400,000.
std::optional<std::int64_t> ParseSince(const std::string& text, std::int64_t nowMs) {
  if (text.empty()) return std::nullopt;
  // A span: digits and one unit.
  const char unit = text.back();
  const std::string digits = text.substr(0, text.size() - 1);
  // Nine digits at most keep the arithmetic in range: 999,999,999 days is about 8.6e16 ms, well
  // within 64 bits. A date such as 2026-12-16 fails this test on its hyphens and goes on to the
  // parser below.
  if (!digits.empty() && digits.size() <= 9 &&
      digits.find_first_not_of("0123456789") == std::string::npos) {
    const std::int64_t n = std::stoll(digits);
    std::int64_t scale = 0;
    if (unit == 's') scale = 1000;
    if (unit == 'm') scale = 60'000;
    if (unit == 'h') scale = 3'600'000;
    if (unit == 'd') scale = 86'400'000;
    // An unknown unit leaves the scale at 0 and falls through to the date parser.
    if (scale != 0) return nowMs - n * scale;
  }
  // YYYY-MM-DD[THH:MM[:SS[.fff]]][Z|+HH:MM|-HH:MM]
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::size_t at = 0;
  // Reads exactly `count` digits, so "8:00" is no valid hour and must be "08:00". The position
  // moves only when all the digits are there.
  const auto number = [&](std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    at += count;
    return true;
  };
  // Steps over the character if it is next, and otherwise leaves the position alone; this is what
  // lets the optional parts below be tried in turn.
  const auto sep = [&](char c) {
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  };
  if (!number(4, year) || !sep('-') || !number(2, month) || !sep('-') || !number(2, day)) {
    return std::nullopt;
  }
  std::int64_t fractionMs = 0;
  // A date alone leaves hour, minute and second at 0, the start of that day. Once the T or the
  // space is there, hour and minute are required.
  if (sep('T') || sep(' ')) {
    if (!number(2, hour) || !sep(':') || !number(2, minute)) return std::nullopt;
    if (sep(':')) {
      if (!number(2, second)) return std::nullopt;
      if (sep('.')) {
        int scale = 100;
        bool any = false;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
          // The scale goes 100, 10, 1 and then 0, so .5 adds 500 ms, .118 adds 118, and digits
          // past the third are read but add nothing.
          fractionMs += (text[at] - '0') * scale;
          scale /= 10;
          ++at;
          any = true;
        }
        if (!any) return std::nullopt;
      }
    }
  }
  std::int64_t offsetMinutes = 0;
  // The body is empty because the test has already stepped over the Z, and the offset stays 0, as
  // it does for a time without an offset.
  if (sep('Z')) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int oh = 0, om = 0;
    if (!number(2, oh)) return std::nullopt;
    // The result is ignored on purpose: +02:00 and +0200 are both accepted.
    sep(':');
    if (!number(2, om)) return std::nullopt;
    offsetMinutes = sign * (oh * 60 + om);
  }
  // Anything left over makes the whole text invalid, so "2026-12-16x" is refused.
  if (at != text.size()) return std::nullopt;
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  // Days from 1970-01-01 to the date (proleptic Gregorian).
  const int y = year - (month <= 2 ? 1 : 0);
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last in its year. Eras are blocks of 400 years. Division drops the fraction toward zero,
  // so a negative y is shifted first: y = -1 gives -400 / 400 = -1, where plain division would
  // give 0.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  // For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306, so doe is 134685 + 92 - 3 + 306 =
  // 135080. The next line then gives 4 * 146097 + 135080 - 719468 = 0, the first day.
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  // The offset is subtracted to reach UTC: 08:00+02:00 is 480 - 120 = 360 minutes, which is
  // 06:00Z.
  return ((days * 24 + hour) * 60 + minute - offsetMinutes) * 60'000 + second * 1000 + fractionMs;
}

std::string UtcHourText(std::int64_t ms) {
  const std::string t = UtcTimestamp(TimeOf(ms));  // 2026-12-16T09:12:40.118Z
  // Cuts by position and so relies on that fixed layout: the time above gives "2026-12-16 09:00Z".
  // The date comes first, so sorting these keys as text sorts them by time.
  return t.substr(0, 10) + " " + t.substr(11, 2) + ":00Z";
}

}  // namespace brevant::cli
