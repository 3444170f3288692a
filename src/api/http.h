#pragma once
// The HTTP transport of a Client: one libcurl easy handle reused for every
// request (so pages of a listing share one kept-alive connection), TLS
// verification always on, proxies from the environment, redirects followed
// without carrying the Authorization header to another address, never from
// https to plain http, and never with a body to another address.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/limits.h"
#include "base/env.h"

namespace quorvel::api {

/// What a caller may add to one request: an optional deadline (the
/// context of the request methods). Default: no deadline of its own.
struct Context {
  std::optional<std::chrono::steady_clock::time_point> deadline;

  /// A context whose deadline is `d` from now.
  static Context withTimeout(std::chrono::milliseconds d) {
    return Context{std::chrono::steady_clock::now() + d};
  }
};

/// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;
  std::string filename;     // a file part when non-empty
  std::string contentType;  // the part's type when non-empty
  /// When not -1, the part's content is instead the first `fdSize` bytes of
  /// this open file, read while the form is sent (from its start again when a
  /// redirect sends it once more), so a large file is never held in memory.
  int fd = -1;
  uint64_t fdSize = 0;
};

/// A request as the transport sends it.
struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  /// Complete header lines ("Name: value"); only Authorization and Content-Type are used.
  std::vector<std::string> headers{};
  /// The body; none sends no body at all, an empty text sends an empty one.
  std::optional<std::string> body{};
  /// A multipart form body (POST) when non-empty; curl sets its Content-Type.
  std::vector<FormPart> form{};
  /// When non-zero, at most this many body bytes are read; the rest is dropped.
  /// (A body held whole that goes past the client's maxAnswerBytes fails instead.)
  size_t maxBody = 0;
};

struct HttpResponse {
  long status = 0;
  std::string body;       // empty when the body went to a stream
  uint64_t streamed = 0;  // the bytes of the body written to the stream
};

/// The per-request limit of every client unless a test or a stream says otherwise.
inline constexpr std::chrono::milliseconds kRequestTimeout{300'000};

class HttpClient {
 public:
  /// `timeout` is the per-request limit covering the whole exchange; zero
  /// means none. The CA and proxy settings are read from `env` (an absent
  /// lookup sets none).
  explicit HttpClient(std::chrono::milliseconds timeout = kRequestTimeout,
                      const EnvLookup& env = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Sends the request and reads the whole answer. With `stream`, a body of
  /// status below 400 is copied there as it arrives (flushed after each chunk)
  /// instead of being collected. Transport failures, and redirects that may
  /// not be followed, throw quorvel::Error with the message
  /// `<Method> "<url>": <reason>`, every URL in it masked by redactURL. A
  /// collected body that announces or reaches more than maxAnswerBytes ends
  /// the transfer there and throws errAnswerTooLarge in that form.
  HttpResponse send(const HttpRequest& req, std::ostream* stream = nullptr,
                    const Context& ctx = {});

  std::chrono::milliseconds timeout;
  /// The largest body collected whole; a streamed body has no limit.
  size_t maxAnswerBytes = kMaxAnswerBytes;

  /// Makes this the client of a tunnel listening on 127.0.0.1:<port>:
  /// "localhost:<port>" then always means 127.0.0.1, where the tunnel was
  /// proven to be kubectl's (never ::1, where nothing proves who listens),
  /// and no request goes through a proxy, which would see the token.
  void useTunnel(int port) { tunnelPort_ = port; }

 private:
  void* handle_ = nullptr;  // CURL*, made on first use
  int tunnelPort_ = 0;      // 0: not a tunnel
  std::string caFile_;
  std::string caDir_;
  std::string httpProxy_;  // for http:// requests, when curl would not read one itself
};

/// Lifts the client's time limit for one call and puts it back on every way out.
class NoTimeLimit {
 public:
  explicit NoTimeLimit(HttpClient& http) : http_(http), saved_(http.timeout) {
    http_.timeout = std::chrono::milliseconds(0);
  }
  ~NoTimeLimit() { http_.timeout = saved_; }
  NoTimeLimit(const NoTimeLimit&) = delete;
  NoTimeLimit& operator=(const NoTimeLimit&) = delete;

 private:
  HttpClient& http_;
  std::chrono::milliseconds saved_;
};

/// The URL with the password of its user part shown as "***"
/// (http://alice:***@host/...); anything else is left as written.
std::string redactURL(std::string_view url);

/// The text with every URL in it (a run between white space or quotes) masked by redactURL.
std::string redactURLsIn(std::string_view text);

/// The method as errors name it, first letter kept and the rest lower-cased:
/// "Get", "Post", ...
std::string methodLabel(const std::string& method);

}  // namespace quorvel::api
