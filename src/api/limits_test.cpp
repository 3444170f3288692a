// The limits against a hostile server, lowered so that a test reaches them:
// every paged listing stops after the most pages it may follow, and an answer
// read whole stops at the cap while the transfer is still going.
#include "api/limits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"

namespace quorvel::api {
namespace {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

/// A server on 127.0.0.1 answering every GET with `handler` and keeping the targets asked for.
class Server {
 public:
  explicit Server(Handler h) : handler_(std::move(h)) {
    srv_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> l(mu_);
        targets_.push_back(req.target);
      }
      handler_(req, res);
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    srv_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> targets() {
    std::lock_guard<std::mutex> l(mu_);
    return targets_;
  }

 private:
  httplib::Server srv_;
  Handler handler_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> targets_;
};

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

// ---- Pages ---------------------------------------------------------------------------------

// Page i of a listing is asked for with page_token=p<i> (the first with none)
// and holds one item; `next(i)` is the token it hands out.
Handler pager(std::function<std::string(int)> next) {
  return [next](const httplib::Request& req, httplib::Response& res) {
    int i =
        req.has_param("page_token") ? std::stoi(req.get_param_value("page_token").substr(1)) : 0;
    std::string item =
        "{\"name\":\"a" + std::to_string(i) + "\",\"id\":\"" + std::to_string(i) + "\"}";
    std::string key = req.path == "/v1/agents"     ? "agents"
                      : req.path == "/v1/projects" ? "projects"
                                                   : "items";
    res.set_content("{\"" + key + "\":[" + item + "],\"next_page_token\":\"" + next(i) + "\"}",
                    "application/json");
  };
}

std::vector<std::string> chainTargets(const std::string& path, int pages) {
  std::vector<std::string> out{path};
  for (int i = 1; i < pages; i++) out.push_back(path + "?page_token=p" + std::to_string(i));
  return out;
}

TEST(PageLimit, EveryListingStopsAfterTheMostPagesItMayFollow) {
  struct Listing {
    std::string path;
    std::function<size_t(Client&)> list;  // the number of items listed
  } listings[] = {
      {"/v1/x", [](Client& c) { return c.ListJSON("/v1/x", "items").size(); }},
      {"/v1/projects", [](Client& c) { return c.ListProjects().size(); }},
      // Fetches pages ahead of reading them: none past the limit may go out.
      {"/v1/agents", [](Client& c) { return c.ListAgents().size(); }},
  };
  const auto fresh = [](int i) { return "p" + std::to_string(i + 1); };
  for (const auto& l : listings) {
    SCOPED_TRACE(l.path);
    // A fresh token on every page: the walk fails once the limit is used up.
    {
      Server srv(pager(fresh));
      Client c(srv.base());
      c.maxPages = 5;
      EXPECT_EQ(errorOf([&] { l.list(c); }),
                "listing " + l.path + ": the server sent more than 5 pages; stopping");
      EXPECT_EQ(srv.targets(), chainTargets(l.path, 5));
    }
    // A listing that ends on the last page allowed, by an empty token or
    // one that came round again, is complete.
    for (std::string last : {"", "p2"}) {
      Server srv(pager([&](int i) { return i < 4 ? fresh(i) : last; }));
      Client c(srv.base());
      c.maxPages = 5;
      size_t n = 0;
      EXPECT_EQ(errorOf([&] { n = l.list(c); }), "(no error)");
      EXPECT_EQ(n, 5u);
      EXPECT_EQ(srv.targets(), chainTargets(l.path, 5));
    }
  }
}

TEST(PageLimit, TheRealLimitIsOneHundredThousandPages) {
  EXPECT_EQ(Client("http://127.0.0.1:1").maxPages, 100'000u);
  EXPECT_EQ(errTooManyPages(kMaxPages).message(),
            "the server sent more than 100000 pages; stopping");
}

// ---- Answer size ---------------------------------------------------------------------------

constexpr size_t kMiB = size_t{1} << 20;

// Sends `total` bytes in 64 KiB chunks, counting what the client took.
Handler chunked(size_t total, std::atomic<size_t>& sent, int status = 200) {
  return [total, &sent, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_chunked_content_provider("application/json",
                                     [total, &sent](size_t, httplib::DataSink& sink) {
                                       static const std::string piece(64 << 10, ' ');
                                       if (sent >= total) {
                                         sink.done();
                                         return true;
                                       }
                                       if (!sink.write(piece.data(), piece.size())) return false;
                                       sent += piece.size();
                                       return true;
                                     });
  };
}

TEST(AnswerCap, AnAnswerHeldWholeStopsAtTheCapAsItArrives) {
  std::atomic<size_t> sent{0};
  Server srv(chunked(size_t{1} << 30, sent));  // 1 GiB stands for endless
  Client c(srv.base());
  c.HTTP.maxAnswerBytes = kMiB;
  EXPECT_EQ(errorOf([&] { c.GetJSON("/v1/keys"); }),
            "Get \"" + srv.base() + "/v1/keys\": the answer is larger than 1 MiB; stopping");
  // What the socket buffers took, not the gigabyte.
  EXPECT_LT(sent.load(), 64 * kMiB);
  // The connection is dropped, not the client: the next call goes through.
  c.HTTP.maxAnswerBytes = 2 * kMiB;
  sent = 0;
  EXPECT_EQ(errorOf([&] { c.GetBytes("/x"); }),
            "Get \"" + srv.base() + "/x\": the answer is larger than 2 MiB; stopping");
}

TEST(AnswerCap, SizesAroundTheCap) {
  struct Case {
    const char* name;
    Handler handler;
    std::string error;  // "" when the answer is taken
  } cases[] = {
      {"exactly the cap is taken",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_content(std::string(kMiB - 2, ' ') + "{}", "application/json");
       },
       ""},
      {"an announced length one byte past the cap fails before it arrives",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_content(std::string(kMiB - 1, ' ') + "{}", "application/json");
       },
       "the answer is larger than 1 MiB; stopping"},
      {"a chunked body one byte past the cap fails",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
           std::string body = std::string(kMiB - 1, ' ') + "{}";
           sink.write(body.data(), body.size());
           sink.done();
           return true;
         });
       },
       "the answer is larger than 1 MiB; stopping"},
      {"an error answer past the cap fails the same way",
       [](const httplib::Request&, httplib::Response& res) {
         res.status = 500;
         res.set_content(std::string(2 * kMiB, 'x'), "text/plain");
       },
       "the answer is larger than 1 MiB; stopping"},
  };
  for (const auto& k : cases) {
    Server srv(k.handler);
    Client c(srv.base());
    c.HTTP.maxAnswerBytes = kMiB;
    std::string got = errorOf([&] { c.GetJSON("/a"); });
    if (k.error.empty()) {
      EXPECT_EQ(got, "(no error)") << k.name;
    } else {
      EXPECT_EQ(got, "Get \"" + srv.base() + "/a\": " + k.error) << k.name;
    }
  }
}

TEST(AnswerCap, AStreamedBodyHasNoCap) {
  std::atomic<size_t> sent{0};
  Server srv(chunked(3 * kMiB, sent));
  Client c(srv.base());
  c.HTTP.maxAnswerBytes = kMiB;
  std::ostringstream out;
  EXPECT_EQ(c.GetBytes("/code.zip", out), 3 * kMiB);
  EXPECT_EQ(out.str().size(), 3 * kMiB);
  std::ostringstream logs;
  sent = 0;
  c.StreamLogs("bot", true, logs);
  EXPECT_EQ(logs.str().size(), 3 * kMiB);
}

}  // namespace
}  // namespace quorvel::api
