#include "api/http.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/env.h"
#include "base/errors.h"
#include "base/strings.h"

namespace quorvel::api {

namespace {

std::once_flag curlInitOnce;

constexpr size_t kReserveLimit = 64 << 20;

/// Where the body of the current answer goes while curl reads it.
struct Sink {
  CURL* handle = nullptr;
  std::ostream* stream = nullptr;
  std::string* body = nullptr;
  size_t maxBody = 0;
  size_t maxAnswer = 0;
  bool capped = false;        // stopped on purpose at maxBody
  bool tooLarge = false;      // the body went past maxAnswer
  bool streamFailed = false;  // the stream refused a write
  uint64_t streamed = 0;      // bytes written to the stream
  int mode = 0;               // 0: undecided, 1: collect, 2: stream, 3: drop (a redirect's)
};

/// A form part read from a file as curl sends it: positioned reads, so the
/// descriptor's own offset does not matter and a rewind is only a number.
struct FilePart {
  int fd = -1;
  uint64_t size = 0;
  uint64_t offset = 0;
  int error = 0;  // errno of a failed read; -1: the file ended early
};

size_t onFilePartRead(char* buf, size_t size, size_t count, void* arg) {
  auto* f = static_cast<FilePart*>(arg);
  size_t want = static_cast<size_t>(std::min<uint64_t>(size * count, f->size - f->offset));
  if (want == 0) return 0;
  for (;;) {
    ssize_t n = ::pread(f->fd, buf, want, static_cast<off_t>(f->offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      f->error = n < 0 ? errno : -1;
      return CURL_READFUNC_ABORT;
    }
    f->offset += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
  }
}

int onFilePartSeek(void* arg, curl_off_t offset, int origin) {
  auto* f = static_cast<FilePart*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > f->size) {
    return CURL_SEEKFUNC_FAIL;
  }
  f->offset = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

size_t onWrite(char* data, size_t size, size_t count, void* userp) {
  auto* s = static_cast<Sink*>(userp);
  size_t n = size * count;
  if (s->mode == 0) {
    long status = 0;
    curl_easy_getinfo(s->handle, CURLINFO_RESPONSE_CODE, &status);
    // curl knows the redirect's target only once the transfer is over, so
    // the answer is taken for a redirect as curl takes it: 3xx with a Location.
    struct curl_header* location = nullptr;
    if (status >= 300 && status < 400 &&
        curl_easy_header(s->handle, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK &&
        location->value[0] != 0) {
      s->mode = 3;  // the request goes on elsewhere; this body is nobody's answer
    } else {
      s->mode = (s->stream != nullptr && status < 400) ? 2 : 1;
    }
    if (s->mode == 1) {
      // Room for the whole announced body at once, so it is never moved
      // while it grows; an announced size beyond kReserveLimit (or none) is
      // not trusted that far, and the body grows as it arrives.
      curl_off_t announced = -1;
      curl_easy_getinfo(s->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced > 0 && static_cast<uint64_t>(announced) > s->maxAnswer &&
          (s->maxBody == 0 || s->maxBody > s->maxAnswer)) {
        s->tooLarge = true;  // no need to wait for it to arrive
        return 0;
      }
      if (announced > 0) {
        size_t want = std::min(static_cast<size_t>(announced), kReserveLimit);
        if (s->maxBody != 0) want = std::min(want, s->maxBody);
        s->body->reserve(want);
      }
    }
  }
  if (s->mode == 3) return n;
  if (s->mode == 2) {
    s->stream->write(data, static_cast<std::streamsize>(n));
    s->stream->flush();
    if (!*s->stream) {
      s->streamFailed = true;
      return 0;
    }
    s->streamed += n;
    return n;
  }
  if (s->maxBody != 0 && s->body->size() + n >= s->maxBody) {
    s->body->append(data, s->maxBody - s->body->size());
    s->capped = true;
    return 0;  // ends the transfer: the rest is not wanted
  }
  // Checked as the bytes arrive, so an endless answer ends here, with memory
  // bounded by the limit, instead of when memory runs out.
  if (n > s->maxAnswer - s->body->size()) {
    s->tooLarge = true;
    return 0;
  }
  s->body->append(data, n);
  return n;
}

// Accepts only http and https, as the platform speaks nothing else; curl
// would otherwise guess a scheme for a bare host name.
bool hasHTTPScheme(const std::string& url) {
  std::string lower = asciiLower(url.substr(0, std::min<size_t>(url.size(), 8)));
  return startsWith(lower, "http://") || startsWith(lower, "https://");
}

std::string schemeOf(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos) return "";
  std::string s = url.substr(0, colon);
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return "";
    }
  }
  return s;
}

/// Where a URL points, as redirects compare it: scheme, host and port
/// (the scheme's default when none is written). `ok` is false for a URL curl cannot parse.
struct Origin {
  bool ok = false;
  std::string scheme, host, port;
  bool operator==(const Origin& o) const {
    return ok && o.ok && scheme == o.scheme && host == o.host && port == o.port;
  }
};

Origin originOf(const std::string& url) {
  Origin o;
  CURLU* u = curl_url();
  if (u == nullptr) return o;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    auto part = [&](CURLUPart which, std::string& out) {
      char* v = nullptr;
      if (curl_url_get(u, which, &v, CURLU_DEFAULT_PORT) != CURLUE_OK) return false;
      out = asciiLower(v);
      curl_free(v);
      return true;
    };
    o.ok = part(CURLUPART_SCHEME, o.scheme) && part(CURLUPART_HOST, o.host) &&
           part(CURLUPART_PORT, o.port);
  }
  curl_url_cleanup(u);
  return o;
}

bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string redactURL(std::string_view url) {
  // The authority starts after "scheme://" (or "//"); an address written
  // without either is read as starting with its authority.
  size_t start = 0;
  size_t sep = url.find("://");
  if (sep != std::string_view::npos && sep > 0 &&
      std::all_of(url.begin(), url.begin() + static_cast<long>(sep), isSchemeChar)) {
    start = sep + 3;
  } else if (url.substr(0, 2) == "//") {
    start = 2;
  }
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string_view::npos || at < start || at >= end) return std::string(url);
  size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

std::string redactURLsIn(std::string_view text) {
  // Each run of characters between white space and quotes is masked as a
  // URL on its own: curl names proxies in its messages this way.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find_first_of(" \t\n'\"<>()", i);
    if (j == std::string_view::npos) j = text.size();
    out += j > i ? redactURL(text.substr(i, j - i)) : std::string();
    if (j < text.size()) out += text[j];
    i = j + 1;
  }
  return out;
}

std::string methodLabel(const std::string& method) {
  if (method.empty()) return method;
  return method.substr(0, 1) + asciiLower(method.substr(1));
}

// libcurl reads http_proxy, https_proxy/HTTPS_PROXY, all_proxy and no_proxy
// itself; it skips upper-case HTTP_PROXY, which users of command-line tools
// expect to work, except in a CGI environment where a client header could set
// it (a set REQUEST_METHOD, however empty, marks one).
HttpClient::HttpClient(std::chrono::milliseconds t, const EnvLookup& env)
    : timeout(t), caFile_(envOr(env, "SSL_CERT_FILE")), caDir_(envOr(env, "SSL_CERT_DIR")) {
  if (envOr(env, "http_proxy").empty() && !(env && env("REQUEST_METHOD"))) {
    httpProxy_ = envOr(env, "HTTP_PROXY");
  }
}

HttpClient::~HttpClient() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

HttpResponse HttpClient::send(const HttpRequest& req, std::ostream* stream, const Context& ctx) {
  const std::string what = methodLabel(req.method) + " " + goQuote(redactURL(req.url)) + ": ";
  if (!hasHTTPScheme(req.url)) {
    throw Error(what + "unsupported protocol scheme " + goQuote(schemeOf(req.url)));
  }
  // A value with a line break would let a token (from the environment, the
  // cache file or a server) inject headers of its own; such a request is not sent.
  for (const auto& line : req.headers) {
    size_t colon = line.find(':');
    for (size_t i = colon == std::string::npos ? line.size() : colon + 1; i < line.size(); i++) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      if ((c < 0x20 && c != '\t') || c == 0x7f) {
        throw Error(what + "invalid header field value for " + goQuote(line.substr(0, colon)));
      }
    }
  }

  long limitMs = static_cast<long>(timeout.count());
  if (ctx.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *ctx.deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) throw Error(what + "context deadline exceeded");
    if (limitMs == 0 || left < limitMs) limitMs = static_cast<long>(left);
  }
  // The limit covers the whole exchange, redirects included.
  const auto limitEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);

  std::call_once(curlInitOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (handle_ == nullptr) {
    handle_ = curl_easy_init();
    if (handle_ == nullptr) throw Error(what + "cannot initialise the HTTP client");
  }
  CURL* h = static_cast<CURL*>(handle_);
  // A reset keeps live connections, so keep-alive survives across requests.
  curl_easy_reset(h);

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Larger reads than the 16 KiB default: a long listing takes far fewer system calls.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L << 10);
  // The path is sent exactly as built: no dot-segment removal.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed below, one by one, so that each can be checked
  // before anything is sent to where it points.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile_.c_str());
  if (!caDir_.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, caDir_.c_str());
  // The upper-case HTTP_PROXY, where it applies (see the constructor).
  struct curl_slist* resolve = nullptr;
  if (tunnelPort_ > 0) {
    // Only the address proven to be the tunnel's, and never a proxy.
    resolve = curl_slist_append(nullptr, strf("localhost:%d:127.0.0.1", tunnelPort_).c_str());
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  } else if (startsWith(asciiLower(req.url.substr(0, 7)), "http://") && !httpProxy_.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXY, httpProxy_.c_str());
  }

  // Two header lists: all of them, and the same without Authorization for
  // a redirect that leaves the address the request was made for.
  struct curl_slist* headers = nullptr;
  struct curl_slist* headersNoAuth = nullptr;
  bool hasContentType = false;
  for (const auto& line : req.headers) {
    headers = curl_slist_append(headers, line.c_str());
    if (!startsWith(asciiLower(line), "authorization:")) {
      headersNoAuth = curl_slist_append(headersNoAuth, line.c_str());
    }
    if (startsWith(asciiLower(line), "content-type:")) hasContentType = true;
  }
  auto appendBoth = [&](const char* line) {
    headers = curl_slist_append(headers, line);
    headersNoAuth = curl_slist_append(headersNoAuth, line);
  };
  appendBoth("Expect:");
  // curl would otherwise label a body as a urlencoded form.
  if (req.form.empty() && req.body && !hasContentType) appendBoth("Content-Type:");

  curl_mime* mime = nullptr;
  std::vector<FilePart> fileParts;
  fileParts.reserve(req.form.size());  // curl keeps pointers to them
  if (!req.form.empty()) {
    mime = curl_mime_init(h);
    for (const auto& p : req.form) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, p.name.c_str());
      if (p.fd >= 0) {
        // The size is known, so the form keeps its Content-Length and its
        // parts' headers: only where the bytes come from differs.
        fileParts.push_back(FilePart{p.fd, p.fdSize, 0, 0});
        curl_mime_data_cb(part, static_cast<curl_off_t>(p.fdSize), onFilePartRead,
                          onFilePartSeek, nullptr, &fileParts.back());
      } else {
        curl_mime_data(part, p.data.data(), p.data.size());
      }
      if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
      if (!p.contentType.empty()) curl_mime_type(part, p.contentType.c_str());
    }
  }
  // The method name curl is told to send instead of its own; it stays for
  // every redirect, as it did when curl followed them.
  std::optional<std::string> customMethod;
  if (req.form.empty() && (req.body ? req.method != "POST" : req.method != "GET")) {
    customMethod = req.method;
  }

  HttpResponse resp;
  Sink sink;
  sink.handle = h;
  sink.stream = stream;
  sink.body = &resp.body;
  sink.maxBody = req.maxBody;
  sink.maxAnswer = maxAnswerBytes;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  // Nothing the handle keeps may point at this call's locals once it returns.
  struct Cleanup {
    CURL* h;
    curl_slist*& headers;
    curl_slist*& headersNoAuth;
    curl_slist*& resolve;
    curl_mime*& mime;
    ~Cleanup() {
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
      curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(h, CURLOPT_RESOLVE, nullptr);
      curl_slist_free_all(headers);
      curl_slist_free_all(headersNoAuth);
      curl_slist_free_all(resolve);
      if (mime != nullptr) curl_mime_free(mime);
    }
  } cleanup{h, headers, headersNoAuth, resolve, mime};

  const Origin first = originOf(req.url);
  std::string url = req.url;
  Origin current = first;
  // A file sent from disk goes out in larger reads than curl's 64 KiB default.
  if (!fileParts.empty()) curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
  bool sendBody = req.body.has_value() || mime != nullptr;
  bool sendAuth = true;
  for (int redirects = 0;; redirects++) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (sendBody && mime != nullptr) {
      curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
    } else if (sendBody) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, customMethod ? customMethod->c_str() : nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, sendAuth ? headers : headersNoAuth);
    long hopMs = 0;
    if (limitMs != 0) {
      hopMs =
          std::max<long>(1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  limitEnd - std::chrono::steady_clock::now())
                                                  .count()));
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, hopMs);

    resp.body.clear();
    resp.status = 0;
    sink.mode = 0;
    sink.capped = false;
    sink.tooLarge = false;
    sink.streamFailed = false;
    sink.streamed = 0;
    errbuf[0] = 0;
    CURLcode rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
    resp.streamed = sink.streamed;

    if (sink.tooLarge) throw wrapError(what, errAnswerTooLarge(maxAnswerBytes));
    if (rc == CURLE_WRITE_ERROR && sink.capped) rc = CURLE_OK;
    // An error answer whose body breaks off is still that error: its status and
    // what arrived of the body say more than the read failure.
    if (rc != CURLE_OK && !sink.streamFailed && sink.mode != 2 && resp.status >= 400) rc = CURLE_OK;
    if (rc != CURLE_OK) {
      if (sink.streamFailed) throw Error(what + "writing the answer body failed");
      for (const auto& f : fileParts) {
        if (f.error > 0) throw Error(what + "reading the file to upload: " + std::strerror(f.error));
        if (f.error < 0) throw Error(what + "the file to upload ended early");
      }
      std::string reason = errbuf[0] != 0 ? trimSpace(errbuf) : curl_easy_strerror(rc);
      throw Error(what + redactURLsIn(reason));
    }

    char* location = nullptr;
    if (resp.status >= 300 && resp.status < 400) {
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    }
    if (location == nullptr) break;
    std::string target = location;
    if (redirects == 10) {
      throw Error(what + "Maximum (10) redirects followed");
    }
    // The method changes as curl changes it: 301 and 302 turn a POST into a
    // GET, 303 turns anything into one; the method name set above stays.
    if (resp.status == 301 || resp.status == 302 || resp.status == 303) sendBody = false;
    Origin next = originOf(target);
    auto refuse = [&](const std::string& why) {
      throw Error(what + strf("redirect (%ld) to ", resp.status) + goQuote(redactURL(target)) +
                  " refused: " + why);
    };
    // The credentials and the body were meant for one address: neither goes
    // over plain http once the exchange was on https, and a body goes nowhere else.
    if (current.scheme == "https" && next.scheme == "http") {
      refuse("it would leave https for plain http");
    }
    if (sendBody && !(next == first)) {
      refuse("the request body would go to another scheme, host or port");
    }
    sendAuth = next == first;
    current = next;
    url = std::move(target);
  }
  return resp;
}

}  // namespace quorvel::api
