#include "records/records_url.h"

#include <cctype>
#include <cstdlib>
#include <vector>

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
    "file (~/.pgpass, on Windows %APPDATA%\\postgresql\\pgpass.conf, or the file "
    "PGPASSFILE names), which libpq reads";

bool IsHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Where the first '%' is that does not begin two hexadecimal digits; npos
// when every one does.
std::size_t BadEscape(const std::string& text) {
  for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
    if (at + 2 >= text.size() || !IsHex(text[at + 1]) || !IsHex(text[at + 2])) return at;
  }
  return std::string::npos;
}

// `text` with its %-escapes decoded (each checked by BadEscape first).
std::string Decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct UriParts {
  std::string head;       // scheme, authority and path: up to the '?'
  std::string authority;  // [userinfo@]hosts
  std::vector<std::pair<std::string, std::string>> query;  // name and value, as written
};

UriParts SplitUri(const std::string& text) {
  UriParts parts;
  const std::size_t scheme = text.find("://");
  const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t question = text.find('?', hostStart);
  parts.head = text.substr(0, question);
  const std::size_t hostEnd = parts.head.find('/', hostStart);
  parts.authority = parts.head.substr(
      hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
  if (question == std::string::npos) return parts;
  const std::string params = text.substr(question + 1);
  std::size_t from = 0;
  for (;;) {
    const std::size_t amp = params.find('&', from);
    const std::string param =
        params.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
    const std::size_t equals = param.find('=');
    parts.query.emplace_back(param.substr(0, equals),
                             equals == std::string::npos ? "" : param.substr(equals + 1));
    if (amp == std::string::npos) break;
    from = amp + 1;
  }
  return parts;
}

bool IsSecretName(const std::string& written) {
  const std::string name = Lower(Decoded(written));
  return name == "password" || name == "sslpassword";
}

void ReplaceAll(std::string& text, const std::string& secret) {
  if (secret.empty()) return;
  for (std::size_t at = 0; (at = text.find(secret, at)) != std::string::npos;) {
    text.replace(at, secret.size(), "***");
    at += 3;
  }
}

// The scheme of a text that is no records URL, when it looks like one
// (letters, digits, '+', '-', '.' before a ':'), for the message; else empty.
std::string SchemeOf(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 16) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return {};
    }
  }
  return text.substr(0, colon + 1);
}

}  // namespace

RecordsUrlParse ParseRecordsUrl(const std::string& text) {
  if (StartsWith(text, "sqlite:")) {
    std::string path = text.substr(7);
    if (StartsWith(path, "//")) path = path.substr(2);  // sqlite:///srv/line.db
    if (path.empty()) return {std::nullopt, "the records URL sqlite: needs a file: sqlite:PATH"};
    return {RecordsUrl{RecordsEngine::kSqlite, path}, ""};
  }
  if (StartsWith(text, "postgresql://") || StartsWith(text, "postgres://")) {
    // Checked before anything else, and said without the text around it:
    // the value it sits in may be a password.
    if (const std::size_t bad = BadEscape(text); bad != std::string::npos) {
      return {std::nullopt, "the records URL has a '%' at character " + std::to_string(bad + 1) +
                                " that is not followed by two hexadecimal digits (write a '%' "
                                "as %25)"};
    }
    const UriParts parts = SplitUri(text);
    const std::size_t at = parts.authority.rfind('@');
    if (at != std::string::npos && parts.authority.substr(0, at).find(':') != std::string::npos) {
      return {std::nullopt, kPasswordHint};
    }
    for (const auto& [name, value] : parts.query) {
      if (IsSecretName(name)) return {std::nullopt, kPasswordHint};
    }
    return {RecordsUrl{RecordsEngine::kPostgres, text}, ""};
  }
  const std::string usage = "a records URL is sqlite:PATH or postgresql://USER@HOST:PORT/DBNAME";
  if (SchemeOf(text).empty() && text.find('=') != std::string::npos) {
    // host=db dbname=line ...: it may hold a password, and is not repeated.
    return {std::nullopt, usage + ", not a key=value connection string"};
  }
  const std::string scheme = SchemeOf(text);
  return {std::nullopt, usage + (scheme.empty() ? "" : ", not " + scheme + "...")};
}

std::string ShownRecordsUrl(const std::string& text) {
  if (!StartsWith(text, "postgresql://") && !StartsWith(text, "postgres://")) return text;
  const UriParts parts = SplitUri(text);
  std::string shown = ScrubSecrets(parts.head);
  for (const auto& [name, value] : parts.query) {
    if (BadEscape(name) == std::string::npos && Lower(Decoded(name)) == "dbname" &&
        BadEscape(value) == std::string::npos) {
      shown += "?" + name + "=" + value;
      break;
    }
  }
  return shown;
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
  if (const char* env = std::getenv("PGPASSWORD"); env && *env) ReplaceAll(text, env);
  return text;
}

std::string ScrubSecrets(std::string text, const std::string& url) {
  text = ScrubSecrets(std::move(text));
  for (const auto& [name, value] : SplitUri(url).query) {
    for (const std::string& form : {value, Decoded(value)}) {
      if (form.size() >= 3) ReplaceAll(text, form);
    }
  }
  return text;
}

}  // namespace brevant::records
