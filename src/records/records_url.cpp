#include "records/records_url.h"

#include <cctype>
#include <cstdlib>

namespace brevant::records {
namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

constexpr const char* kPasswordHint =
    "the records URL carries a password; leave it out and put it in the password "
    "file (~/.pgpass, or the file PGPASSFILE names), which libpq reads";

}  // namespace

RecordsUrlParse ParseRecordsUrl(const std::string& text) {
  if (StartsWith(text, "sqlite:")) {
    std::string path = text.substr(7);
    if (StartsWith(path, "//")) path = path.substr(2);  // sqlite:///srv/line.db
    if (path.empty()) return {std::nullopt, "the records URL sqlite: needs a file: sqlite:PATH"};
    return {RecordsUrl{RecordsEngine::kSqlite, path}, ""};
  }
  if (StartsWith(text, "postgresql://") || StartsWith(text, "postgres://")) {
    const std::size_t hostStart = text.find("://") + 3;
    const std::size_t hostEnd = text.find_first_of("/?", hostStart);
    const std::string authority = text.substr(
        hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos) {
      return {std::nullopt, kPasswordHint};
    }
    if (hostEnd != std::string::npos) {
      const std::size_t query = text.find('?', hostEnd);
      if (query != std::string::npos) {
        const std::string params = Lower(text.substr(query + 1));
        std::size_t from = 0;
        while (from <= params.size()) {
          const std::size_t amp = params.find('&', from);
          const std::string param =
              params.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
          if (StartsWith(param, "password=")) return {std::nullopt, kPasswordHint};
          if (amp == std::string::npos) break;
          from = amp + 1;
        }
      }
    }
    return {RecordsUrl{RecordsEngine::kPostgres, text}, ""};
  }
  return {std::nullopt,
          "a records URL is sqlite:PATH or postgresql://USER@HOST:PORT/DBNAME, not '" +
              ScrubSecrets(text) + "'"};
}

std::string ScrubSecrets(std::string text) {
  // password=VALUE (a keyword/value string, or a URI's parameter).
  for (std::size_t at = 0; (at = Lower(text).find("password=", at)) != std::string::npos;) {
    const std::size_t value = at + 9;
    std::size_t end = value;
    const bool quoted = end < text.size() && text[end] == '\'';
    if (quoted) ++end;
    while (end < text.size()) {
      const char c = text[end];
      if (quoted ? c == '\'' : (c == ' ' || c == '&' || c == '"' || c == '\n')) break;
      ++end;
    }
    if (quoted && end < text.size()) ++end;
    text.replace(value, end - value, "***");
    at = value + 3;
  }
  // scheme://user:secret@host
  for (std::size_t at = 0; (at = text.find("://", at)) != std::string::npos;) {
    const std::size_t start = at + 3;
    const std::size_t stop = text.find_first_of("/?@ \"'\n", start);
    if (stop != std::string::npos && text[stop] == '@') {
      const std::size_t colon = text.find(':', start);
      if (colon != std::string::npos && colon < stop) {
        text.replace(colon + 1, stop - colon - 1, "***");
      }
    }
    at = start;
  }
  if (const char* env = std::getenv("PGPASSWORD"); env && *env) {
    const std::string secret = env;
    for (std::size_t at = 0; (at = text.find(secret, at)) != std::string::npos;) {
      text.replace(at, secret.size(), "***");
      at += 3;
    }
  }
  return text;
}

}  // namespace brevant::records
