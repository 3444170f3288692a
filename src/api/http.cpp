#include "api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/errors.h"
#include "base/strings.h"

namespace quorvel::api {

namespace {

std::once_flag curlInitOnce;

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

constexpr size_t kReserveLimit = 64 << 20;

/// Where the body of the current answer goes while curl reads it.
struct Sink {
  CURL* handle = nullptr;
  std::ostream* stream = nullptr;
  std::string* body = nullptr;
  size_t maxBody = 0;
  bool capped = false;        // stopped on purpose at maxBody
  bool streamFailed = false;  // the stream refused a write
  int mode = 0;               // 0: undecided, 1: collect, 2: stream
};

size_t onWrite(char* data, size_t size, size_t count, void* userp) {
  auto* s = static_cast<Sink*>(userp);
  size_t n = size * count;
  if (s->mode == 0) {
    long status = 0;
    curl_easy_getinfo(s->handle, CURLINFO_RESPONSE_CODE, &status);
    s->mode = (s->stream != nullptr && status < 400) ? 2 : 1;
    if (s->mode == 1) {
      // Room for the whole announced body at once, so it is never moved
      // while it grows; an announced size beyond kReserveLimit (or none) is
      // not trusted that far, and the body grows as it arrives.
      curl_off_t announced = -1;
      curl_easy_getinfo(s->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced > 0) {
        size_t want = std::min(static_cast<size_t>(announced), kReserveLimit);
        if (s->maxBody != 0) want = std::min(want, s->maxBody);
        s->body->reserve(want);
      }
    }
  }
  if (s->mode == 2) {
    s->stream->write(data, static_cast<std::streamsize>(n));
    s->stream->flush();
    if (!*s->stream) {
      s->streamFailed = true;
      return 0;
    }
    return n;
  }
  if (s->maxBody != 0 && s->body->size() + n >= s->maxBody) {
    s->body->append(data, s->maxBody - s->body->size());
    s->capped = true;
    return 0;  // ends the transfer: the rest is not wanted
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

}  // namespace

std::string methodLabel(const std::string& method) {
  if (method.empty()) return method;
  return method.substr(0, 1) + asciiLower(method.substr(1));
}

HttpClient::HttpClient(std::chrono::milliseconds t)
    : timeout(t), caFile_(envOr("SSL_CERT_FILE")), caDir_(envOr("SSL_CERT_DIR")) {}

HttpClient::~HttpClient() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

HttpResponse HttpClient::send(const Context& ctx, const HttpRequest& req, std::ostream* stream) {
  const std::string what = methodLabel(req.method) + " " + goQuote(req.url) + ": ";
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
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  // The path is sent exactly as built: no dot-segment removal.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Never send the Authorization header to a host the request was redirected to.
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile_.c_str());
  if (!caDir_.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, caDir_.c_str());
  // libcurl reads http_proxy, https_proxy/HTTPS_PROXY, all_proxy and no_proxy
  // itself; it skips upper-case HTTP_PROXY, which users of command-line tools
  // expect to work, except in a CGI environment where a client header could set it.
  std::string httpProxy;
  struct curl_slist* resolve = nullptr;
  if (tunnelPort_ > 0) {
    // Only the address proven to be the tunnel's, and never a proxy.
    resolve = curl_slist_append(nullptr, strf("localhost:%d:127.0.0.1", tunnelPort_).c_str());
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  } else if (startsWith(asciiLower(req.url.substr(0, 7)), "http://") &&
             envOr("http_proxy").empty() && std::getenv("REQUEST_METHOD") == nullptr) {
    httpProxy = envOr("HTTP_PROXY");
    if (!httpProxy.empty()) curl_easy_setopt(h, CURLOPT_PROXY, httpProxy.c_str());
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limitMs);

  struct curl_slist* headers = nullptr;
  bool hasContentType = false;
  for (const auto& line : req.headers) {
    headers = curl_slist_append(headers, line.c_str());
    if (startsWith(asciiLower(line), "content-type:")) hasContentType = true;
  }
  headers = curl_slist_append(headers, "Expect:");

  curl_mime* mime = nullptr;
  if (!req.form.empty()) {
    mime = curl_mime_init(h);
    for (const auto& p : req.form) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, p.name.c_str());
      curl_mime_data(part, p.data.data(), p.data.size());
      if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
      if (!p.contentType.empty()) curl_mime_type(part, p.contentType.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
  } else if (req.body) {
    // curl would otherwise label a body as a urlencoded form.
    if (!hasContentType) headers = curl_slist_append(headers, "Content-Type:");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (req.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  HttpResponse resp;
  Sink sink;
  sink.handle = h;
  sink.stream = stream;
  sink.body = &resp.body;
  sink.maxBody = req.maxBody;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
  // Nothing the handle keeps may point at this call's locals once it returns.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
  curl_easy_setopt(h, CURLOPT_RESOLVE, nullptr);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  if (mime != nullptr) curl_mime_free(mime);

  if (rc == CURLE_WRITE_ERROR && sink.capped) rc = CURLE_OK;
  // An error answer whose body breaks off is still that error: its status and
  // what arrived of the body say more than the read failure.
  if (rc != CURLE_OK && !sink.streamFailed && sink.mode != 2 && resp.status >= 400) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    if (sink.streamFailed) throw Error(what + "writing the answer body failed");
    std::string reason = errbuf[0] != 0 ? trimSpace(errbuf) : curl_easy_strerror(rc);
    throw Error(what + reason);
  }
  return resp;
}

}  // namespace quorvel::api
