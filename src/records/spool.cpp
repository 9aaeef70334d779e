// The spool's lines (spool.h), and where its file lies.

#include "records/spool.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>

#include "image/sha256.h"

namespace brevant::records {
namespace {

std::string Encode(const std::string& value) {
  std::string out;
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '%' || c == '=') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Decode(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int hi = HexDigit(text[i + 1]);
    const int lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

void Field(std::string& line, const char* name, const std::string& value) {
  line += '\t';
  line += name;
  line += '=';
  line += Encode(value);
}

bool ToInt(const std::string& text, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtoll(text.c_str(), &end, 10);
  return end == text.c_str() + text.size();
}

bool ToUnsigned(const std::string& text, unsigned long long& out) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  out = std::strtoull(text.c_str(), &end, 10);
  return end == text.c_str() + text.size();
}

// The fields of one line after its kind, or false when it is damaged.
bool Fields(const std::string& line, std::map<std::string, std::string>& fields) {
  std::size_t at = 1;
  while (at < line.size()) {
    if (line[at] != '\t') return false;
    const std::size_t end = std::min(line.find('\t', at + 1), line.size());
    const std::string part = line.substr(at + 1, end - at - 1);
    const std::size_t eq = part.find('=');
    if (eq == std::string::npos) return false;
    std::string value;
    if (!Decode(part.substr(eq + 1), value)) return false;
    fields[part.substr(0, eq)] = value;
    at = end;
  }
  return true;
}

bool RecordFrom(const std::map<std::string, std::string>& f, AttemptRecord& r) {
  const auto get = [&](const char* name) -> const std::string* {
    const auto it = f.find(name);
    return it == f.end() ? nullptr : &it->second;
  };
  for (const char* required : {"id", "result", "exit_code", "started_ms", "ended_ms", "end"}) {
    if (!get(required)) return false;
  }
  r.id = *get("id");
  if (r.id.empty()) return false;
  const auto text = [&](const char* name, std::string& out) {
    if (const std::string* v = get(name)) out = *v;
  };
  text("station", r.station);
  text("port", r.port);
  text("stable_name", r.stableName);
  text("lot", r.lot);
  text("operator", r.operatorName);
  text("execute_text", r.executeText);
  text("file", r.file);
  text("file_sha256", r.fileSha256);
  text("result", r.result);
  text("message", r.message);
  text("tool_version", r.toolVersion);
  long long n = 0;
  unsigned long long u = 0;
  if (const std::string* v = get("size"); v && ToUnsigned(*v, u))
    r.size = static_cast<std::uint32_t>(u);
  if (const std::string* v = get("checksum"); v && ToUnsigned(*v, u)) {
    r.checksum = static_cast<std::uint16_t>(u);
  }
  if (const std::string* v = get("serial"); v && !v->empty()) {
    if (!ToUnsigned(*v, u)) return false;
    r.serial = u;
  }
  if (!ToInt(*get("exit_code"), n)) return false;
  r.exitCode = static_cast<int>(n);
  if (!ToInt(*get("started_ms"), n)) return false;
  r.startedMs = n;
  if (!ToInt(*get("ended_ms"), n)) return false;
  r.endedMs = n;
  if (const std::string* v = get("attempt"); v && ToInt(*v, n)) r.attempt = static_cast<int>(n);
  return true;
}

}  // namespace

std::string SpoolRecordLine(const AttemptRecord& r) {
  std::string line = "R";
  Field(line, "id", r.id);
  Field(line, "station", r.station);
  Field(line, "port", r.port);
  Field(line, "stable_name", r.stableName);
  Field(line, "lot", r.lot);
  Field(line, "operator", r.operatorName);
  Field(line, "execute_text", r.executeText);
  Field(line, "file", r.file);
  Field(line, "file_sha256", r.fileSha256);
  Field(line, "size", std::to_string(r.size));
  Field(line, "checksum", std::to_string(r.checksum));
  Field(line, "serial", r.serial ? std::to_string(*r.serial) : "");
  Field(line, "result", r.result);
  Field(line, "exit_code", std::to_string(r.exitCode));
  Field(line, "message", r.message);
  Field(line, "started_ms", std::to_string(r.startedMs));
  Field(line, "ended_ms", std::to_string(r.endedMs));
  Field(line, "attempt", std::to_string(r.attempt));
  Field(line, "tool_version", r.toolVersion);
  // Last: a line cut short within its fields lacks it, and is damaged.
  Field(line, "end", "1");
  return line + "\n";
}

std::string SpoolSentLine(const std::string& id) {
  std::string line = "S";
  Field(line, "id", id);
  Field(line, "end", "1");
  return line + "\n";
}

SpoolContent ParseSpool(const std::string& text) {
  SpoolContent content;
  std::vector<AttemptRecord> records;
  std::map<std::string, bool> sent;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) {  // cut short: no line end
      ++content.damaged;
      break;
    }
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.empty()) continue;
    std::map<std::string, std::string> fields;
    if ((line[0] != 'R' && line[0] != 'S') || !Fields(line, fields) || !fields.count("end")) {
      ++content.damaged;
      continue;
    }
    if (line[0] == 'S') {
      if (fields.count("id")) sent[fields["id"]] = true;
      continue;
    }
    AttemptRecord r;
    if (!RecordFrom(fields, r)) {
      ++content.damaged;
      continue;
    }
    records.push_back(std::move(r));
  }
  std::map<std::string, bool> seen;
  for (AttemptRecord& r : records) {
    if (seen[r.id]) continue;
    seen[r.id] = true;
    if (sent.count(r.id)) {
      ++content.sent;
    } else {
      content.unsent.push_back(std::move(r));
    }
  }
  return content;
}

std::string SpoolPathFor(const std::string& url) {
  std::string folder;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    folder = std::string(state) + "/brevant";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    folder = std::string(home) + "/.local/state/brevant";
  } else {
    folder = ".";
  }
  const std::string digest =
      Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(url.data()), url.size()));
  return folder + "/records-" + digest.substr(0, 16) + ".spool";
}

}  // namespace brevant::records
