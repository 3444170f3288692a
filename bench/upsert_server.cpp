// Stand-in for the point-upsert route of the vector index service, for
// bench/upsert. Two modes:
//
//   upsert_server gen <file> <points> <dims>   writes a bare JSON array of points
//   upsert_server serve                        prints its port, then serves until killed
//
// The server takes POST /v1/projects/<p>/indexes/<i>:upsert as a stream,
// never holding the body, and answers with its size and an FNV-1a hash, so
// that the script can check that quorvel and curl sent the same bytes and the
// server itself costs next to nothing.
#include <httplib.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int generate(const char* path, long points, int dims) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::perror(path);
    return 1;
  }
  // Deterministic values with many digits, so that any trip through a
  // double would show in the hash.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::string buf;
  buf.reserve(1 << 20);
  buf += '[';
  for (long p = 0; p < points; p++) {
    if (p > 0) buf += ',';
    buf += "{\"id\":";
    buf += std::to_string(p == 0 ? UINT64_MAX : static_cast<uint64_t>(p));
    buf += ",\"vector\":[";
    for (int d = 0; d < dims; d++) {
      if (d > 0) buf += ',';
      uint64_t r = next();
      char num[32];
      std::snprintf(num, sizeof num, "%s0.%04" PRIu64, (r & 1) ? "-" : "", (r >> 1) % 10000);
      buf += num;
    }
    buf += "],\"payload\":{\"doc\":\"doc-";
    buf += std::to_string(p);
    buf += "\",\"chunk\":";
    buf += std::to_string(p % 17);
    buf += ",\"weight\":0.1000000000000000055511151231257827}}";
    if (buf.size() > (1 << 20) - 4096) {
      std::fwrite(buf.data(), 1, buf.size(), f);
      buf.clear();
    }
  }
  buf += ']';
  std::fwrite(buf.data(), 1, buf.size(), f);
  return std::fclose(f) == 0 ? 0 : 1;
}

int serve() {
  httplib::Server srv;
  srv.set_keep_alive_max_count(1000000);
  srv.set_payload_max_length(static_cast<size_t>(1) << 34);
  srv.set_read_timeout(300, 0);
  srv.Post(R"(/v1/projects/[^/]+/indexes/[^/]+:upsert)",
           [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
             uint64_t size = 0;
             uint64_t hash = 0xcbf29ce484222325ull;
             read([&](const char* data, size_t n) {
               size += n;
               for (size_t i = 0; i < n; i++) {
                 hash ^= static_cast<unsigned char>(data[i]);
                 hash *= 0x100000001b3ull;
               }
               return true;
             });
             char body[128];
             std::snprintf(body, sizeof body, "{\"status\":\"ok\",\"bytes\":%" PRIu64
                           ",\"fnv\":\"%016" PRIx64 "\"}", size, hash);
             res.set_content(body, "application/json");
           });
  int port = srv.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "upsert_server: cannot listen\n");
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);
  srv.listen_after_bind();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gen" && argc == 5) return generate(argv[2], std::atol(argv[3]), std::atoi(argv[4]));
  if (mode == "serve" && argc == 2) return serve();
  std::fprintf(stderr, "usage: upsert_server gen <file> <points> <dims> | upsert_server serve\n");
  return 2;
}
