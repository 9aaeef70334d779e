// The spool's lines (spool.h), and where its file lies.

#include "records/spool.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <span>

#include "image/sha256.h"
#include "settings/utf8_path.h"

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
  text("image_sha256", r.imageSha256);
  // An earlier version's file_sha256 was the sent image's.
  if (!get("image_sha256")) r.imageSha256 = r.fileSha256;
  text("board_key", r.boardKey);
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
  // An earlier version's line has no "final": its records were each a board.
  if (const std::string* v = get("final")) r.final = *v != "0";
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
  Field(line, "image_sha256", r.imageSha256);
  Field(line, "board_key", r.boardKey);
  Field(line, "size", std::to_string(r.size));
  Field(line, "checksum", std::to_string(r.checksum));
  Field(line, "serial", r.serial ? std::to_string(*r.serial) : "");
  Field(line, "result", r.result);
  Field(line, "exit_code", std::to_string(r.exitCode));
  Field(line, "message", r.message);
  Field(line, "started_ms", std::to_string(r.startedMs));
  Field(line, "ended_ms", std::to_string(r.endedMs));
  Field(line, "attempt", std::to_string(r.attempt));
  Field(line, "final", r.final ? "1" : "0");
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

namespace {

// A Windows path from a drive's root ("C:\x", "C:/x") or a share's ("\\host\x").
bool WindowsAbsolute(const std::string& path) {
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                     path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive || path.rfind("\\\\", 0) == 0;
}

bool Absolute(const std::string& path) {
  return (!path.empty() && path[0] == '/') || WindowsAbsolute(path);
}

// `folder` and `below`, one separator between them ("/" and "x": "/x"),
// Windows' own in a Windows path.
std::string Below(std::string folder, const std::string& below) {
  const char sep = WindowsAbsolute(folder) ? '\\' : '/';
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == sep)) folder.pop_back();
  if (folder == "/") return "/" + below;
  if (folder.size() == 2 && folder[1] == ':') folder += sep;
  return folder.back() == sep ? folder + below : folder + sep + below;
}

}  // namespace

SpoolFolder ChooseSpoolFolder(const StateEnvironment& env) {
  // systemd gives one path per StateDirectory= entry, ':'-separated (a
  // Windows list, ';'-separated).
  if (!env.stateDirectory.empty()) {
    const char sep = WindowsAbsolute(env.stateDirectory) ? ';' : ':';
    std::string first = env.stateDirectory.substr(0, env.stateDirectory.find(sep));
    while (first.size() > 1 && first.back() == '/') first.pop_back();
    if (Absolute(first)) return {first, ""};
  }
  if (Absolute(env.xdgStateHome)) return {Below(env.xdgStateHome, "brevant"), ""};
  if (Absolute(env.home)) return {Below(env.home, ".local/state/brevant"), ""};
  if (WindowsAbsolute(env.localAppData)) return {Below(env.localAppData, "brevant"), ""};
  return {"",
          "the records spool has no folder: set STATE_DIRECTORY (a service's state folder), "
          "XDG_STATE_HOME or HOME (on Windows LOCALAPPDATA) to an absolute path (the spool is "
          "never kept in the current folder)"};
}

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Decoded(const std::string& text) {
  std::string out;
  return Decode(text, out) ? out : text;
}

std::vector<std::string> SplitAt(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find(sep, at);
    parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return parts;
    at = end + 1;
  }
}

// postgresql://[user[:password]@][host[:port][,...]][/dbname][?name=value&...]
std::string PostgresIdentity(const std::string& uri) {
  std::string rest = uri.substr(uri.find("://") + 3);
  std::string query;
  if (const std::size_t q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest.resize(q);
  }
  std::string dbname;
  if (const std::size_t slash = rest.find('/'); slash != std::string::npos) {
    dbname = Decoded(rest.substr(slash + 1));
    rest.resize(slash);
  }
  std::string user;
  if (const std::size_t at = rest.rfind('@'); at != std::string::npos) {
    const std::string userSpec = rest.substr(0, at);
    user = Decoded(userSpec.substr(0, userSpec.find(':')));
    rest = rest.substr(at + 1);
  }
  std::vector<std::string> hosts;
  std::vector<std::string> ports;
  for (const std::string& spec : SplitAt(rest, ',')) {
    std::string host = spec;
    std::string port;
    if (!spec.empty() && spec[0] == '[') {  // [::1]:5432
      const std::size_t close = spec.find(']');
      host = spec.substr(0, close == std::string::npos ? std::string::npos : close + 1);
      if (close != std::string::npos && close + 1 < spec.size() && spec[close + 1] == ':') {
        port = spec.substr(close + 2);
      }
    } else if (const std::size_t colon = spec.find(':'); colon != std::string::npos) {
      host = spec.substr(0, colon);
      port = spec.substr(colon + 1);
    }
    hosts.push_back(Lower(Decoded(host)));
    ports.push_back(Decoded(port));
  }
  if (!query.empty()) {
    for (const std::string& pair : SplitAt(query, '&')) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = pair.substr(0, eq);
      const std::string value = Decoded(pair.substr(eq + 1));
      if (name == "host") {
        hosts = SplitAt(Lower(value), ',');
      } else if (name == "port") {
        ports = SplitAt(value, ',');
      } else if (name == "dbname") {
        dbname = value;
      } else if (name == "user") {
        user = value;
      }
    }
  }
  std::string identity = "postgresql://";
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    // One port for all hosts, or one each.
    std::string port = ports.size() == 1 ? ports[0] : (i < ports.size() ? ports[i] : "");
    if (port.empty()) port = "5432";
    if (i > 0) identity += ',';
    identity += hosts[i] + ":" + port;
  }
  return identity + "/" + (dbname.empty() ? user : dbname);
}

std::string Digest(const std::string& text) {
  return Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
      .substr(0, 16);
}

}  // namespace

std::string SpoolStoreIdentity(const RecordsUrl& url) {
  if (url.engine == RecordsEngine::kPostgres) return PostgresIdentity(url.target);
  std::error_code ec;
  std::filesystem::path file = std::filesystem::absolute(PathFromUtf8(url.target), ec);
  if (ec) file = PathFromUtf8(url.target);
  return "sqlite:" + PathToUtf8(file.lexically_normal());
}

SpoolPlace SpoolPlaceFor(const std::string& urlText, const RecordsUrl& url,
                         const StateEnvironment& env) {
  SpoolPlace place;
  const SpoolFolder folder = ChooseSpoolFolder(env);
  if (folder.folder.empty()) {
    place.error = folder.error;
    return place;
  }
  place.path = Below(folder.folder, "records-" + Digest(SpoolStoreIdentity(url)) + ".spool");
  // Earlier versions named the file after the URL's whole text, in
  // $XDG_STATE_HOME/brevant or ~/.local/state/brevant (or the current
  // folder, which is not looked at: anyone may have left a file there).
  const std::string earlierName = "records-" + Digest(urlText) + ".spool";
  std::vector<std::string> folders{folder.folder};
  if (Absolute(env.xdgStateHome)) {
    folders.push_back(Below(env.xdgStateHome, "brevant"));
  } else if (Absolute(env.home)) {
    folders.push_back(Below(env.home, ".local/state/brevant"));
  }
  for (const std::string& f : folders) {
    const std::string earlier = Below(f, earlierName);
    if (earlier != place.path &&
        std::find(place.earlier.begin(), place.earlier.end(), earlier) == place.earlier.end()) {
      place.earlier.push_back(earlier);
    }
  }
  return place;
}

std::string TakeOverSpool(Spool& into, const std::string& earlier) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(PathFromUtf8(earlier), ec))) {
    return {};
  }
  // The same file under another name (a folder reached two ways, a store
  // whose name has not changed): nothing to take over.
  if (std::filesystem::equivalent(PathFromUtf8(earlier), PathFromUtf8(into.Path()), ec)) return {};
  SpoolContent content;
  if (std::string why = Spool(earlier).Read(content); !why.empty()) return why;
  for (const AttemptRecord& r : content.unsent) {
    if (std::string why = into.Append(r); !why.empty()) return why;
  }
  // Its records are in the new spool now (kept once, should another process
  // take them over too: a record's id is read once).
  if (!std::filesystem::remove(PathFromUtf8(earlier), ec) && ec) {
    return "cannot remove the earlier records spool " + earlier + ": " + ec.message();
  }
  return {};
}

}  // namespace brevant::records
