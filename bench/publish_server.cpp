// Stand-in for the publish route of the pub/sub service, for bench/publish:
// takes POST /v1/projects/{id}/topics/{topic}:publish, reads the body as it
// arrives without keeping it, and answers with one message id that is the
// number of body bytes received, so a run shows that the whole body came.
// Prints the port it listens on, then serves until killed.
//
//   publish_server
#include <httplib.h>

#include <cstdio>
#include <string>

int main() {
  httplib::Server srv;
  srv.Post(
      R"(/v1/projects/[^/]+/topics/[^/]+:publish)",
      [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
        size_t n = 0;
        reader([&](const char*, size_t len) {
          n += len;
          return true;
        });
        res.set_content("{\"message_ids\":[\"" + std::to_string(n) + "\"]}", "application/json");
      });
  int port = srv.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "publish_server: cannot listen\n");
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);
  srv.listen_after_bind();
  return 0;
}
