// Stand-in for the agent list of the main service, for bench/list: serves
// GET /v1/agents in `pages` pages of `perPage` agents each, chained by
// next_page_token, from bodies built once at start-up so that serving costs
// next to nothing. Prints the port it listens on, then serves until killed.
//
//   list_server [pages] [perPage]
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Indexed by i modulo each array's length (5, 6 and 4 below); three of the six states are "ready",
// so about half the agents come out ready.
const char* kFrameworks[] = {"adk", "langgraph", "crewai", "function", "container"};
const char* kStates[] = {"ready", "ready", "ready", "building", "failed", "scaled-to-zero"};
const char* kRuntimes[] = {"python", "nodejs", "go", "ruby"};

// Builds agent i's JSON object from i alone, so the same index always gives the same text. For i =
// 4: framework "container", state "failed", ready false, the build-failure message, no
// external_url (4 % 3 is 1) and kind "agent".
std::string agentJSON(int i) {
  char name[64];
  std::snprintf(name, sizeof name, "agent-%06d-research-buddy", i);
  const char* framework = kFrameworks[i % 5];
  const char* state = kStates[i % 6];
  bool ready = std::string(state) == "ready";
  bool isPublic = i % 3 == 0;
  std::string s = "{\"name\":\"";
  s += name;
  s += "\",\"framework\":\"";
  s += framework;
  s += "\",\"state\":\"";
  s += state;
  s += "\",\"ready\":";
  s += ready ? "true" : "false";
  s += ",\"url\":\"http://";
  s += name;
  s += ".agents.svc.cluster.local\"";
  s += ",\"public_url\":\"https://";
  s += name;
  s += ".apps.example.com\"";
  if (isPublic) {
    s += ",\"external_url\":\"https://";
    s += name;
    s += ".apps.example.com\"";
  }
  s += ",\"image\":\"registry.example.com/agents/";
  s += name;
  s += "@sha256:4f5d3c2b1a09e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7a6f5e4d3\"";
  if (!ready) {
    s += ",\"message\":\"";
    s += std::string(state) == "failed" ? "build failed: pip install exited with status 1"
                                        : "waiting for the build to finish";
    s += "\"";
  }
  // Months run 1 to 12 and days 1 to 28, so every generated date exists.
  char ts[96];
  std::snprintf(ts, sizeof ts,
                ",\"created_at\":\"2024-%02d-%02dT%02d:%02d:%02dZ\","
                "\"updated_at\":\"2024-%02d-%02dT%02d:%02d:%02dZ\"",
                1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60, 1 + (i + 3) % 12,
                1 + (i + 5) % 28, (i + 1) % 24, (i + 2) % 60, (i * 11) % 60);
  s += ts;
  // Only framework "function" (i % 5 == 3) gets kind "function" and a runtime member.
  s += std::string(framework) == "function" ? ",\"kind\":\"function\"" : ",\"kind\":\"agent\"";
  if (std::string(framework) == "function") {
    s += ",\"runtime\":\"";
    s += kRuntimes[i % 4];
    s += "\"";
  }
  s += "}";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int pages = argc > 1 ? std::atoi(argv[1]) : 200;
  int perPage = argc > 2 ? std::atoi(argv[2]) : 500;
  // atoi reads a non-number as 0, so a bad page count is refused here, while perPage 0 passes and
  // gives pages with empty agent lists.
  if (pages < 1 || perPage < 0) {
    std::fprintf(stderr, "usage: list_server [pages] [perPage]\n");
    return 2;
  }
  // All bodies are built before serving, and indexes run on across pages: with perPage 3, page 1
  // holds agents 3, 4 and 5.
  std::vector<std::string> bodies(pages);
  for (int p = 0; p < pages; p++) {
    std::string& b = bodies[p];
    b = "{\"agents\":[";
    for (int k = 0; k < perPage; k++) {
      if (k > 0) b += ",";
      b += agentJSON(p * perPage + k);
    }
    b += "]";
    // Page p points to "p" followed by p + 1; the last page has no token member, which ends the
    // chain.
    if (p + 1 < pages) b += ",\"next_page_token\":\"p" + std::to_string(p + 1) + "\"";
    b += "}";
  }

  httplib::Server srv;
  srv.set_keep_alive_max_count(1000000);
  srv.Get("/v1/agents", [&](const httplib::Request& req, httplib::Response& res) {
    int page = 0;
    if (req.has_param("page_token")) {
      std::string t = req.get_param_value("page_token");
      // No page_token means page 0; a token must be "p" plus at least one more character, or it
      // becomes -1, which the range check below refuses.
      page = t.size() > 1 && t[0] == 'p' ? std::atoi(t.c_str() + 1) : -1;
    }
    if (page < 0 || page >= pages) {
      res.status = 400;
      res.set_content("{\"error\":\"bad page token\"}", "application/json");
      return;
    }
    res.set_content(bodies[page], "application/json");
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "list_server: cannot listen\n");
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);
  srv.listen_after_bind();
  return 0;
}
