// Stand-in for the deploy upload of the main service, for bench/deploy: prints
// its port, then serves until killed. POST /v1/agents is read as a stream,
// never held, and answered with status 400 and the size of the form's `code`
// part, so that `quorvel deploy` ends right after its upload (pack and upload
// are what is timed, not the readiness wait) and the script can check what
// arrived.
#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <string>

int main() {
  httplib::Server srv;
  srv.Post("/v1/agents", [](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
    uint64_t code = 0;
    bool inCode = false;
    if (req.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& part) {
            inCode = part.name == "code";
            return true;
          },
          [&](const char*, size_t n) {
            if (inCode) code += n;
            return true;
          });
    } else {
      reader([](const char*, size_t) { return true; });
    }
    res.status = 400;
    res.set_content("{\"error\":\"bench: code part of " + std::to_string(code) + " bytes\"}",
                    "application/json");
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::printf("%d\n", port);
  std::fflush(stdout);
  srv.listen_after_bind();
  return 0;
}
