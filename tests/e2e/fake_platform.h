// A stand-in for the platform's REST services: an HTTP(S) server on 127.0.0.1 with a table of
// scripted answers and a log of every request it received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace quorvel::e2e {

/// Header names compared without regard to case, as HTTP does.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;

/// One part of a multipart/form-data body, as the server's own parser read it.
struct FormPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string content;
};

/// One request as the fake platform received it.
struct RecordedRequest {
  std::string method;
  std::string rawPath;   ///< the request target up to '?', exactly as sent (%2F stays %2F)
  std::string rawQuery;  ///< after '?', exactly as sent; empty when there is none
  std::string path;      ///< the path percent-decoded by the server
  std::multimap<std::string, std::string> params;  ///< decoded query parameters
  HeaderMap headers;
  std::string body;             ///< empty for multipart bodies: see parts
  std::vector<FormPart> parts;  ///< multipart/form-data parts in the order sent
  int remotePort = 0;           ///< the client's port: equal ports mean a reused connection

  /// The first value of a header, or "" when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  /// The first decoded value of a query parameter, or std::nullopt when absent.
  std::optional<std::string> param(const std::string& name) const;
  /// The first part with this field name, or nullptr.
  const FormPart* part(const std::string& name) const;
};

/// One piece of a streamed answer: sent once delayMs has passed after the previous one.
struct Chunk {
  std::string text;
  int delayMs = 0;
};

/// One scripted answer of a route.
struct Answer {
  int status = 200;
  std::string body = {};
  std::vector<std::pair<std::string, std::string>> headers = {};
  int delayMs = 0;  ///< wait before answering at all
  bool streamed = false;
  std::vector<Chunk> chunks = {};  ///< when streamed: sent with chunked transfer encoding
  /// When streamed: the chunks are sent this many times over, so a huge body costs the test
  /// one chunk of memory; it stops early once the client goes away.
  size_t repeat = 1;
};

struct Route;

/// Adds answers to one route. Answers are given out in order; the last one repeats.
class RouteBuilder {
 public:
  explicit RouteBuilder(std::shared_ptr<Route> route, std::mutex* mu)
      : route_(std::move(route)), mu_(mu) {}

  /// Match only this exact raw query (without '?'); "" matches only a request with no query.
  /// A route without query() matches any query; a route with one is preferred.
  RouteBuilder& query(std::string rawQuery);
  RouteBuilder& reply(int status, std::string body,
                      std::vector<std::pair<std::string, std::string>> headers = {});
  /// reply() with Content-Type application/json.
  RouteBuilder& json(int status, std::string body);
  /// A streamed 200 answer (or the given status); Content-Type text/plain unless given.
  RouteBuilder& chunks(std::vector<Chunk> chunks, int status = 200,
                       std::vector<std::pair<std::string, std::string>> headers = {});
  /// Wait this long before sending the answer added last (throws when there is none yet).
  RouteBuilder& delay(int ms);
  /// Send the chunks of the streamed answer added last this many times over.
  RouteBuilder& repeat(size_t times);

 private:
  std::shared_ptr<Route> route_;
  std::mutex* mu_;
};

/// Paths of a self-signed certificate for 127.0.0.1 and localhost.
struct CertFiles {
  std::string cert;
  std::string key;
};
/// Writes cert.pem and key.pem into dir with the openssl command; throws on failure.
CertFiles makeSelfSignedCert(const std::string& dir);

/// The fake platform: listens on 127.0.0.1 on a free port from construction to destruction.
/// Requests are matched on method and the raw path exactly as sent; unknown routes answer
/// 404 {"error":"no route"} and are logged like any other. Answers are never compressed.
class FakePlatform {
 public:
  FakePlatform();
  /// An HTTPS server with the given certificate and key (PEM files).
  FakePlatform(const std::string& certPath, const std::string& keyPath);
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  /// An HTTPS server (same as the two-argument constructor).
  static std::unique_ptr<FakePlatform> tls(const std::string& certPath, const std::string& keyPath);

  /// "http://127.0.0.1:<port>" (or https).
  std::string url() const;
  int port() const { return port_; }

  /// A new route for method (upper case, e.g. "GET") and raw path. A later route with the same
  /// match takes over from an earlier one.
  RouteBuilder route(const std::string& method, const std::string& rawPath);

  /// The stateful mode: a request that no route matches is answered by `handler` (nullopt
  /// falls through to the 404). The stand-in platform keeps its model behind one.
  void fallback(std::function<std::optional<Answer>(const RecordedRequest&)> handler);

  /// A copy of the log, in arrival order.
  std::vector<RecordedRequest> requests() const;
  /// Waits until at least n requests have arrived; false on timeout.
  bool waitForRequests(size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clearRequests();
  /// Drops every route and the log, as a new server would start (the port stays).
  void reset();

 private:
  void start();
  void handle(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* reader);
  std::optional<Answer> nextAnswer(const std::string& method, const std::string& rawPath,
                                   const std::string& rawQuery);
  /// Sleeps up to ms; returns false when the server is stopping.
  bool sleepUnlessStopping(int ms);

  bool tls_ = false;
  int port_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Route>> routes_;
  std::vector<RecordedRequest> log_;
  std::function<std::optional<Answer>(const RecordedRequest&)> fallback_;
};

}  // namespace quorvel::e2e
