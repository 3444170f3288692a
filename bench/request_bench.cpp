// listAll over 200 pages of 500 small items against an in-process server,
// next to a bare libcurl loop that fetches the same pages on one reused
// handle and parses nothing: the paging loop's own cost is the difference.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <map>
#include <string>
#include <thread>

#include "api/client.h"

namespace {

constexpr int kPages = 200;
constexpr int kItems = 500;

// Page 0 is the bare path and page i adds page_token t followed by i; these strings are the map
// keys, and the handler matches the request target against them exactly.
std::string pageTarget(int i) {
  return i == 0 ? "/v1/items" : "/v1/items?page_token=t" + std::to_string(i);
}

/// The server and its precomputed pages, shared by both benchmarks.
struct PageServer {
  httplib::Server srv;
  std::map<std::string, std::string> pages;
  std::thread thread;
  int port = 0;

  // Builds all 200 bodies up front. Every page, the last one included, has a next_page_token
  // member; on the last page its value is the empty string.
  PageServer() {
    for (int p = 0; p < kPages; p++) {
      std::string body = "{\"items\":[";
      for (int i = 0; i < kItems; i++) {
        if (i > 0) body += ',';
        body += "{\"id\":\"item-" + std::to_string(p * kItems + i) +
                "\",\"state\":\"ready\",\"size\":" + std::to_string(i) + "}";
      }
      body += "],\"next_page_token\":\"";
      if (p + 1 < kPages) {
        body += 't';
        body += std::to_string(p + 1);
      }
      body += "\"}";
      pages[pageTarget(p)] = std::move(body);
    }
    // Any GET path reaches this handler; a target not among the pages gets status 404 with no
    // body.
    srv.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      auto it = pages.find(req.target);
      if (it == pages.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/json");
    });
    srv.set_keep_alive_max_count(1000000);
    srv.set_tcp_nodelay(true);  // no delayed-ACK stalls between header and body writes
    port = srv.bind_to_any_port("127.0.0.1");
    // The constructor waits until the accept loop runs, so no benchmark sends a request before the
    // server is serving.
    thread = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop must come before join: the thread stays inside listen_after_bind until the server is
  // stopped.
  ~PageServer() {
    srv.stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// A function-local static: the server and its pages are built once, on first use, and shared by
// all three benchmarks.
PageServer& server() {
  static PageServer s;
  return s;
}

void BM_ListAll(benchmark::State& state) {
  quorvel::api::Client c(server().base());
  for (auto _ : state) {
    auto items = c.ListJSON("/v1/items", "items");
    // The 200 pages hold 100000 items in all; any other count marks the run as failed.
    if (items.size() != static_cast<size_t>(kPages * kItems)) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(items);
  }
  // Each benchmark counts the same 100000 items per iteration, so their rates compare directly.
  state.SetItemsProcessed(state.iterations() * kPages * kItems);
}
BENCHMARK(BM_ListAll)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same 200 requests through the client with no JSON work: the transport's share.
void BM_ClientGetBytesLoop(benchmark::State& state) {
  quorvel::api::Client c(server().base());
  std::vector<std::string> paths;
  // The paths are built outside the timed loop, so only the requests are measured.
  for (int p = 0; p < kPages; p++) paths.push_back(pageTarget(p));
  for (auto _ : state) {
    size_t bytes = 0;
    for (const auto& p : paths) bytes += c.GetBytes(p).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kPages * kItems);
}
BENCHMARK(BM_ClientGetBytesLoop)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// libcurl write callback; returning fewer than size * n bytes would make libcurl abort the
// transfer.
size_t collect(char* data, size_t size, size_t n, void* userp) {
  static_cast<std::string*>(userp)->append(data, size * n);
  return size * n;
}

void BM_BareCurlLoop(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // One handle serves every URL, so libcurl can reuse its connection between requests; the body
  // buffer is cleared before each request.
  CURL* h = curl_easy_init();
  std::vector<std::string> urls;
  for (int p = 0; p < kPages; p++) urls.push_back(server().base() + pageTarget(p));
  std::string body;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    size_t bytes = 0;
    for (const auto& u : urls) {
      body.clear();
      curl_easy_setopt(h, CURLOPT_URL, u.c_str());
      if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("request failed");
      bytes += body.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  curl_easy_cleanup(h);
  state.SetItemsProcessed(state.iterations() * kPages * kItems);
}
BENCHMARK(BM_BareCurlLoop)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
