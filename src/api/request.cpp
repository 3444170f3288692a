// The request layer: every request leaves through Client::doRequest.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <utility>

#include "api/client.h"
#include "api/decode.h"
#include "base/strings.h"
#include "json/cursor.h"

namespace quorvel::api {

namespace {

const char kHex[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Query unescaping: "+" is a space, %XX a byte; a bad escape gives nothing.
std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      int hi = i + 1 < s.size() ? unhex(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? unhex(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

/// The query parsed as a form: pairs grouped by name in first-seen order of
/// values; parts with ";" or a bad escape are dropped.
std::vector<std::pair<std::string, std::vector<std::string>>> parseQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  size_t start = 0;
  while (start <= q.size()) {
    size_t amp = q.find('&', start);
    if (amp == std::string_view::npos) amp = q.size();
    std::string_view part = q.substr(start, amp - start);
    start = amp + 1;
    if (part.empty() || part.find(';') != std::string_view::npos) continue;
    size_t eq = part.find('=');
    std::string_view k = part.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    auto key = queryUnescape(k);
    auto value = queryUnescape(v);
    if (!key || !value) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == *key; });
    if (it == out.end()) {
      out.emplace_back(*key, std::vector<std::string>{*value});
    } else {
      it->second.push_back(*value);
    }
  }
  return out;
}

std::string credentialHint(const Client& c) {
  return " [quorvel credential: " + c.TokenSource() + "; run `quorvel login` or set $VYR_TOKEN]";
}

}  // namespace

// ---- Escaping ---------------------------------------------------------------

void refuseEmptyName(const std::string& name) {
  // Sent as a segment it would vanish between two slashes and the request
  // would reach the collection (or a route under it) instead of one resource.
  if (name.empty()) throw Error("invalid name \"\": an empty name cannot address a resource");
}

std::string pathEscape(const std::string& segment) {
  refuseEmptyName(segment);
  if (segment == "." || segment == "..") {
    // Sent as a whole segment it would move the request up the path tree
    // and reach a different resource than the one named.
    throw Error("invalid name " + goQuote(segment) +
                ": \".\" and \"..\" cannot address a resource");
  }
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    if (isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string queryEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string ProjectPath(const std::string& project, const std::vector<std::string>& segments) {
  std::string p = "/v1/projects/" + pathEscape(project);
  for (const auto& s : segments) {
    p += '/';
    p += pathEscape(s);
  }
  return p;
}

std::string withProjectParam(const std::string& url, const std::string& project) {
  if (project.empty()) return url;
  size_t hash = url.find('#');
  std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  std::string rest = url.substr(0, hash);
  size_t qm = rest.find('?');
  std::string base = rest.substr(0, qm);
  std::string query = qm == std::string::npos ? "" : rest.substr(qm + 1);

  auto params = parseQuery(query);
  auto it = std::find_if(params.begin(), params.end(),
                         [](const auto& e) { return e.first == "project"; });
  if (it != params.end() && !it->second.empty() && !it->second.front().empty()) return url;
  if (it != params.end()) {
    it->second = {project};
  } else {
    params.emplace_back("project", std::vector<std::string>{project});
  }
  std::sort(params.begin(), params.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string q;
  for (const auto& [k, values] : params) {
    for (const auto& v : values) {
      if (!q.empty()) q += '&';
      q += queryEscape(k) + "=" + queryEscape(v);
    }
  }
  return base + "?" + q + fragment;
}

// ---- Errors -------------------------------------------------------------------

APIError::APIError(int statusCode, std::string body)
    // Concatenated, not formatted: a body may hold NUL bytes or exceed what printf can count.
    : Error(strf("workload-api returned %d: ", statusCode) + trimSpace(body)),
      StatusCode(statusCode),
      Body(std::move(body)) {}

// ---- Client request layer -------------------------------------------------------

std::string Client::url(const std::string& path) const {
  std::string base = BaseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

HttpResponse Client::doRequest(HttpRequest req, std::ostream* stream, const Context& ctx) {
  if (!Token.empty()) req.headers.push_back("Authorization: Bearer " + Token);
  req.url = withProjectParam(req.url, Project);
  HttpResponse resp = HTTP.send(req, stream, ctx);
  if (resp.status < 400) return resp;
  std::string body = std::move(resp.body);
  if (resp.status == 401 || resp.status == 403) body += credentialHint(*this);
  throw APIError(static_cast<int>(resp.status), std::move(body));
}

json::Raw Client::GetJSON(const std::string& path, const Context& ctx) {
  HttpRequest req;
  req.url = url(path);
  return json::takeFirstValue(std::move(doRequest(std::move(req), nullptr, ctx).body));
}

std::string Client::GetBytes(const std::string& path, const Context& ctx) {
  HttpRequest req;
  req.url = url(path);
  return doRequest(std::move(req), nullptr, ctx).body;
}

uint64_t Client::GetBytes(const std::string& path, std::ostream& out, const Context& ctx) {
  HttpRequest req;
  req.url = url(path);
  return doRequest(std::move(req), &out, ctx).streamed;
}

json::Raw Client::PostJSON(const std::string& path, const Context& ctx) {
  HttpRequest req;
  req.method = "POST";
  req.url = url(path);
  req.body = std::string();
  req.headers.push_back("Content-Type: application/json");
  return json::firstValue(doRequest(std::move(req), nullptr, ctx).body);
}

json::Raw Client::PostJSON(const std::string& path, JSONText body, const Context& ctx) {
  HttpRequest req;
  req.method = "POST";
  req.url = url(path);
  req.body = std::move(body.text);
  req.headers.push_back("Content-Type: application/json");
  return json::takeFirstValue(std::move(doRequest(std::move(req), nullptr, ctx).body));
}

json::Raw Client::bodyJSON(const std::string& method, const std::string& path,
                           const json::Value* body, bool decode, const Context& ctx) {
  HttpRequest req;
  req.method = method;
  req.url = url(path);
  if (body != nullptr) {
    req.body = json::writeCompact(*body) + "\n";
    req.headers.push_back("Content-Type: application/json");
  }
  HttpResponse resp = doRequest(std::move(req), nullptr, ctx);
  if (!decode) return {};
  return json::firstValue(resp.body);
}

namespace {

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One page of a paged list: the items under `key` (exact bytes) and the
// next-page token. A later duplicate member replaces an earlier one, as for
// any object read into a map.
struct ListPage {
  std::vector<json::Raw> items;
  std::string token;
};

// The members of a page object in one pass over its text. Bodies that are no
// object are left to the general reader, whose result and error stand.
bool readListPage(std::string_view body, const std::string& key, ListPage& page) {
  json::Cursor c(body);
  if (c.peek() != '{') return false;
  // A list value that is no list fails only if no later duplicate replaces it.
  std::optional<std::string> badList;
  c.readObject([&](std::string_view k) {
    if (k == key) {
      page.items.clear();
      badList.reset();
      char first = c.peek();
      if (first == 'n') {
        c.readNull();
      } else if (first == '[') {
        c.readArray([&] {
          size_t from = c.position();
          c.skipValue();
          std::string_view item = body.substr(from, c.position() - from);
          while (!item.empty() && (isJSONSpace(item.front()) || item.front() == ',')) {
            item.remove_prefix(1);
          }
          page.items.push_back(json::Raw{std::string(item)});
        });
      } else {
        size_t from = c.position();
        c.skipValue();
        badList = std::string(body.substr(from, c.position() - from));
      }
    } else if (k == "next_page_token") {
      if (c.peek() == '"') {
        c.readString(page.token);
      } else {
        c.skipValue();
        page.token.clear();  // not a text: no further page
      }
    } else {
      c.skipValue();
    }
  });
  if (badList) {
    try {
      json::arrayElements(json::Raw{*badList});  // throws the reader's own message
    } catch (const Error& e) {
      throw wrapError("decoding " + key + " list: ", e);
    }
  }
  return true;
}

// The general reading of a page, for bodies that are not one object.
ListPage readListPageSlowly(const json::Raw& body, const std::string& key) {
  ListPage page;
  for (const auto& [k, v] : json::objectMembers(json::firstValue(body.bytes))) {
    if (k == key && !v.empty()) {
      try {
        page.items = json::arrayElements(v);
      } catch (const Error& e) {
        throw wrapError("decoding " + key + " list: ", e);
      }
    } else if (k == "next_page_token") {
      try {
        page.token = decode::toString(v, "next_page_token");
      } catch (const Error&) {
        page.token.clear();
      }
    }
  }
  return page;
}

}  // namespace

void Client::walkPages(const std::function<std::string(const std::string&)>& pathFor,
                       const std::function<std::string(std::string& body)>& onPage,
                       const Context& ctx) {
  PageWalk pages(maxPages, "listing " + pathFor(""));
  std::string token;
  do {
    HttpRequest req;
    req.url = url(pathFor(token));
    std::string body = doRequest(std::move(req), nullptr, ctx).body;
    token = onPage(body);
  } while (pages.follow(token));
}

std::vector<json::Raw> Client::ListJSON(const std::string& path, const std::string& key,
                                        const Context& ctx) {
  std::vector<json::Raw> items;
  walkPages(
      [&](const std::string& token) {
        return token.empty() ? path : path + "?page_token=" + queryEscape(token);
      },
      [&](std::string& text) {
        json::Raw body{std::move(text)};
        ListPage page;
        if (!readListPage(body.bytes, key, page)) page = readListPageSlowly(body, key);
        items.insert(items.end(), std::make_move_iterator(page.items.begin()),
                     std::make_move_iterator(page.items.end()));
        return page.token;
      },
      ctx);
  return items;
}

}  // namespace quorvel::api
