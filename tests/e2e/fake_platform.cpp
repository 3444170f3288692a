/*
 * Runs a scripted HTTP(S) server for end-to-end tests. start() registers catch-all cpp-httplib
 * handlers that pass each request to handle(), which logs it under mu_ and then looks for an
 * answer: first nextAnswer() over the routes added through route() and RouteBuilder, then the
 * fallback, and otherwise a 404. RouteBuilder locks the same mutex as the server thread, so
 * answers can be added while requests are being served. Delays and streamed chunks wait through
 * sleepUnlessStopping(); the destructor wakes those waits through stopping_ and cv_.
 * waitForRequests() waits on the same condition variable that handle() notifies after each request
 * is logged.
 */
#include "fake_platform.h"

#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

// Passed to posix_spawn, so the openssl child inherits this process's environment.
extern char** environ;

namespace quorvel::e2e {

// Case-blind ordering makes "content-type" and "Content-Type" equivalent keys, so any lookup in
// the header multimap matches regardless of case.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// An absent header and a header sent with an empty value both give ""; hasHeader() tells them
// apart.
std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  return headers.find(name) != headers.end();
}

// Unlike header(), this separates an absent parameter (nullopt) from one present with an empty
// value.
std::optional<std::string> RecordedRequest::param(const std::string& name) const {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

// Linear scan. The pointer points into parts, so it is valid only while this request lives and
// parts is unchanged.
const FormPart* RecordedRequest::part(const std::string& name) const {
  for (const auto& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Shared between routes_ and its RouteBuilder. An unset rawQuery matches any query. next counts
// served requests and can grow past answers.size(); nextAnswer() clamps it.
struct Route {
  std::string method;
  std::string rawPath;
  std::optional<std::string> rawQuery;
  std::vector<Answer> answers;
  size_t next = 0;
};

// Every builder method locks the platform's mutex, because the server thread reads this Route in
// nextAnswer() at the same time.
RouteBuilder& RouteBuilder::query(std::string rawQuery) {
  std::lock_guard<std::mutex> lock(*mu_);
  route_->rawQuery = std::move(rawQuery);
  return *this;
}

RouteBuilder& RouteBuilder::reply(int status, std::string body,
                                  std::vector<std::pair<std::string, std::string>> headers) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.headers = std::move(headers);
  std::lock_guard<std::mutex> lock(*mu_);
  route_->answers.push_back(std::move(a));
  return *this;
}

// The Content-Type entry goes through the headers list; handle() takes it out of that list and
// uses it as the body's content type.
RouteBuilder& RouteBuilder::json(int status, std::string body) {
  return reply(status, std::move(body), {{"Content-Type", "application/json"}});
}

RouteBuilder& RouteBuilder::chunks(std::vector<Chunk> chunks, int status,
                                   std::vector<std::pair<std::string, std::string>> headers) {
  Answer a;
  a.status = status;
  a.headers = std::move(headers);
  a.streamed = true;
  a.chunks = std::move(chunks);
  std::lock_guard<std::mutex> lock(*mu_);
  route_->answers.push_back(std::move(a));
  return *this;
}

// Only the most recently added answer gets the delay, so the call order reply-then-delay matters.
RouteBuilder& RouteBuilder::delay(int ms) {
  std::lock_guard<std::mutex> lock(*mu_);
  if (route_->answers.empty()) {
    throw std::logic_error("FakePlatform: delay() applies to the answer added last; add one first");
  }
  route_->answers.back().delayMs = ms;
  return *this;
}

// A repeat of 0 makes the chunk total 0, so the stream ends at once with an empty body.
RouteBuilder& RouteBuilder::repeat(size_t times) {
  std::lock_guard<std::mutex> lock(*mu_);
  if (route_->answers.empty() || !route_->answers.back().streamed) {
    throw std::logic_error("FakePlatform: repeat() applies to a streamed answer added last");
  }
  route_->answers.back().repeat = times;
  return *this;
}

CertFiles makeSelfSignedCert(const std::string& dir) {
  CertFiles files{dir + "/cert.pem", dir + "/key.pem"};
  std::vector<std::string> args = {"/usr/bin/openssl",
                                   "req",
                                   "-x509",
                                   "-newkey",
                                   "ec",
                                   "-pkeyopt",
                                   "ec_paramgen_curve:prime256v1",
                                   "-nodes",
                                   "-days",
                                   "2",
                                   "-subj",
                                   "/CN=127.0.0.1",
                                   "-addext",
                                   "subjectAltName=IP:127.0.0.1,DNS:localhost",
                                   "-keyout",
                                   files.key,
                                   "-out",
                                   files.cert};
  // posix_spawn takes non-const char* pointers, so argv points into args, which stays alive until
  // the spawn returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opens happen in the child, so openssl's progress output never mixes into the test's
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("makeSelfSignedCert: cannot run /usr/bin/openssl");
  int status = 0;
  // Retries only when a signal interrupts waitpid.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal and a nonzero exit both count as failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("makeSelfSignedCert: openssl req failed in " + dir);
  }
  return files;
}

// start() binds the port and launches the listener before the constructor returns, so url() and
// port() work immediately.
FakePlatform::FakePlatform() : server_(std::make_unique<httplib::Server>()) { start(); }

FakePlatform::FakePlatform(const std::string& certPath, const std::string& keyPath)
    : tls_(true), server_(std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str())) {
  // A certificate or key that fails to load throws before start(), so no thread is left running.
  if (!server_->is_valid()) {
    throw std::runtime_error("FakePlatform: cannot load certificate " + certPath + " / " + keyPath);
  }
  start();
}

std::unique_ptr<FakePlatform> FakePlatform::tls(const std::string& certPath,
                                                const std::string& keyPath) {
  return std::make_unique<FakePlatform>(certPath, keyPath);
}

void FakePlatform::start() {
  // Every route is ours: httplib's own routing only hands each request to handle().
  const std::string any = R"([\s\S]*)";
  auto plain = [this](const httplib::Request& req, httplib::Response& res) {
    handle(req, res, nullptr);
  };
  // These registrations give handle() a ContentReader, so it can read the body itself and split
  // multipart parts.
  auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) { handle(req, res, &reader); };
  server_->Get(any, plain);
  server_->Options(any, plain);
  server_->Post(any, plain);
  server_->Put(any, plain);
  server_->Patch(any, plain);
  server_->Delete(any, plain);
  server_->Post(any, withBody);
  server_->Put(any, withBody);
  server_->Patch(any, withBody);
  server_->Delete(any, withBody);
  // Allows up to 1000 requests on one connection, which tests can observe as an unchanged
  // remotePort.
  server_->set_keep_alive_max_count(1000);
  server_->set_tcp_nodelay(true);

  // Port 0 is never asked for explicitly; httplib picks a free port and returns a non-positive
  // value on failure.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("FakePlatform: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // httplib's stop() does nothing until the listen loop runs, so a server
  // destroyed at once would never stop: wait until it is running.
  for (int i = 0; i < 10000 && !server_->is_running(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// stopping_ is set under the lock before notifying, so handlers that are delaying or streaming see
// it and return 503 or abort. Then the server stops, and the join finishes before any member is
// destroyed.
FakePlatform::~FakePlatform() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakePlatform::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Appends to routes_. Because nextAnswer() keeps the last match, re-routing the same method and
// path overrides the earlier route.
RouteBuilder FakePlatform::route(const std::string& method, const std::string& rawPath) {
  auto r = std::make_shared<Route>();
  r->method = method;
  r->rawPath = rawPath;
  std::lock_guard<std::mutex> lock(mu_);
  routes_.push_back(r);
  return RouteBuilder(r, &mu_);
}

// Consulted only when no route matches. reset() leaves it in place.
void FakePlatform::fallback(std::function<std::optional<Answer>(const RecordedRequest&)> handler) {
  std::lock_guard<std::mutex> lock(mu_);
  fallback_ = std::move(handler);
}

// Returns a copy taken under the lock, so callers can inspect it while the server keeps appending.
std::vector<RecordedRequest> FakePlatform::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

// The predicate is checked before any waiting, so n = 0, or a count already reached, returns true
// immediately.
bool FakePlatform::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return log_.size() >= n; });
}

void FakePlatform::clearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

// Keeps the port, the listener and fallback_.
void FakePlatform::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  routes_.clear();
  log_.clear();
}

bool FakePlatform::sleepUnlessStopping(int ms) {
  // Skips the lock entirely when there is no delay.
  if (ms <= 0) return true;
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

// Example: routes A (no query), B (query "x=1"), C (no query). Request query "x=1": A, then B,
// which names a query; C cannot displace B, so B wins. Request query "": B is skipped and C
// replaces A.
std::optional<Answer> FakePlatform::nextAnswer(const std::string& method,
                                               const std::string& rawPath,
                                               const std::string& rawQuery) {
  std::lock_guard<std::mutex> lock(mu_);
  std::shared_ptr<Route> best;
  for (const auto& r : routes_) {
    if (r->method != method || r->rawPath != rawPath) continue;
    if (r->rawQuery && *r->rawQuery != rawQuery) continue;
    // Later routes take over; a route that names its query beats one that does not.
    if (!best || r->rawQuery.has_value() || !best->rawQuery.has_value()) best = r;
  }
  if (!best) return std::nullopt;
  // A route with no answers yet gives a 500 error rather than a 404.
  if (best->answers.empty()) {
    Answer a;
    a.status = 500;
    a.body = R"({"error":"route has no answers"})";
    a.headers = {{"Content-Type", "application/json"}};
    return a;
  }
  // With two answers, successive requests get index 0, 1, 1, 1… The Answer is returned by copy, so
  // handle() may move its chunks without touching the route.
  size_t i = std::min(best->next, best->answers.size() - 1);
  best->next++;
  return best->answers[i];
}

void FakePlatform::handle(const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader* reader) {
  RecordedRequest rec;
  rec.method = req.method;
  // req.target is the request target as sent; req.path is already percent-decoded.
  const std::string& target = req.target;
  // Splits at the first '?'. Example: "/a%2Fb?x=1&y" gives rawPath "/a%2Fb" and rawQuery "x=1&y",
  // while path is decoded.
  auto q = target.find('?');
  rec.rawPath = target.substr(0, q);
  rec.rawQuery = q == std::string::npos ? std::string() : target.substr(q + 1);
  rec.path = req.path;
  for (const auto& [k, v] : req.params) rec.params.emplace(k, v);
  for (const auto& [k, v] : req.headers) rec.headers.emplace(k, v);
  rec.remotePort = req.remote_port;
  // httplib would wait for a body that a request without a length never sends.
  bool hasBody = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
  if (reader != nullptr && hasBody) {
    // The first callback runs at each part's header and adds a FormPart; the second appends
    // content to the most recent part.
    if (req.is_multipart_form_data()) {
      (*reader)(
          [&](const httplib::MultipartFormData& file) {
            rec.parts.push_back({file.name, file.filename, file.content_type, file.content});
            return true;
          },
          [&](const char* data, size_t len) {
            rec.parts.back().content.append(data, len);
            return true;
          });
    } else {
      (*reader)([&](const char* data, size_t len) {
        rec.body.append(data, len);
        return true;
      });
    }
  } else if (reader == nullptr) {
    // Without a reader, httplib has already read the body. With a reader but no length header, the
    // body stays empty.
    rec.body = req.body;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Logged before an answer is chosen, so 404s and requests refused during shutdown appear in
    // the log too.
    log_.push_back(rec);
  }
  cv_.notify_all();

  // Tests compare the exact bytes the client receives, and compression would hold back
  // streamed chunks, so the fake never compresses. The request object is the server's own
  // non-const local, so dropping the header here is well defined.
  auto& mutableHeaders = const_cast<httplib::Request&>(req).headers;
  mutableHeaders.erase("Accept-Encoding");

  auto answer = nextAnswer(rec.method, rec.rawPath, rec.rawQuery);
  if (!answer) {
    std::function<std::optional<Answer>(const RecordedRequest&)> fb;
    {
      std::lock_guard<std::mutex> lock(mu_);
      fb = fallback_;
    }
    // Called outside mu_, so the handler may call requests() or route() without deadlocking on the
    // non-recursive mutex.
    if (fb) answer = fb(rec);
  }
  if (!answer) {
    res.status = 404;
    res.set_content(R"({"error":"no route"})", "application/json");
    return;
  }
  if (!sleepUnlessStopping(answer->delayMs)) {
    res.status = 503;
    res.set_content("fake platform stopping", "text/plain");
    return;
  }
  // The defaults apply only when no header named Content-Type (in any case) is given; that header
  // is kept out of set_header because set_content and the content provider set the content type
  // themselves.
  std::string contentType = answer->streamed ? "text/plain" : "text/plain; charset=utf-8";
  res.status = answer->status;
  for (const auto& [k, v] : answer->headers) {
    if (strcasecmp(k.c_str(), "Content-Type") == 0) {
      contentType = v;
    } else {
      res.set_header(k.c_str(), v);
    }
  }
  if (!answer->streamed) {
    res.set_content(answer->body, contentType.c_str());
    return;
  }
  // Held in shared_ptrs because the provider lambda is copied and called after handle() returns.
  auto chunks = std::make_shared<std::vector<Chunk>>(std::move(answer->chunks));
  auto next = std::make_shared<size_t>(0);
  // Example: 3 chunks with repeat 1000 make 3000 writes cycling through indices next % 3, while
  // only 3 chunks are held in memory.
  const size_t total = chunks->size() * answer->repeat;
  res.set_chunked_content_provider(
      contentType.c_str(), [this, chunks, next, total](size_t, httplib::DataSink& sink) {
        if (*next >= total) {
          sink.done();
          return true;
        }
        const Chunk& c = (*chunks)[*next % chunks->size()];
        ++*next;
        // Returning false aborts the response, either during shutdown or when a write to a
        // departed client fails.
        if (!sleepUnlessStopping(c.delayMs)) return false;
        // A chunk with empty text acts as a pure pause.
        if (!c.text.empty() && !sink.write(c.text.data(), c.text.size())) return false;
        // Calls done() right after the last write, so the client sees the end of the body without
        // one more provider call.
        if (*next >= total) sink.done();
        return true;
      });
}

}  // namespace quorvel::e2e
