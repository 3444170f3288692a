// Stand-in for the source-archive route of the main service, for
// bench/download: serves GET /v1/agents/<name>/code.zip as a valid zip of
// `mib` MiB (one stored entry "<name>/blob.bin" under the agent's top
// directory), with its Content-Length, generated from one 1 MiB block so
// that the server holds next to nothing. Prints the port it listens on, then
// serves until killed.
//
//   download_server [mib]
#include <httplib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = 1 << 20;

void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A zip of one stored entry: the local header, the data, the central
// directory. Zip64 fields are not needed below 4 GiB.
struct Archive {
  std::string head;  // local file header and name
  std::vector<char> block;
  size_t blocks = 0;
  std::string tail;  // central directory and its end record
  size_t size() const { return head.size() + block.size() * blocks + tail.size(); }
};

Archive makeArchive(const std::string& name, size_t mib) {
  Archive a;
  a.blocks = mib;
  a.block.resize(kBlock);
  uint32_t x = 0x9e3779b9u;
  for (auto& c : a.block) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t i = 0; i < a.blocks; i++) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(a.block.data()), kBlock);
  }
  const std::string entry = name + "/blob.bin";
  const auto dataSize = static_cast<uint32_t>(kBlock * a.blocks);
  put32(a.head, 0x04034b50);
  put16(a.head, 10);    // version needed
  put16(a.head, 0);     // flags
  put16(a.head, 0);     // stored
  put16(a.head, 0);     // time
  put16(a.head, 0x21);  // date: 1980-01-01
  put32(a.head, static_cast<uint32_t>(crc));
  put32(a.head, dataSize);
  put32(a.head, dataSize);
  put16(a.head, static_cast<uint16_t>(entry.size()));
  put16(a.head, 0);
  a.head += entry;

  std::string central;
  put32(central, 0x02014b50);
  put16(central, 20);
  put16(central, 10);
  put16(central, 0);
  put16(central, 0);
  put16(central, 0);
  put16(central, 0x21);
  put32(central, static_cast<uint32_t>(crc));
  put32(central, dataSize);
  put32(central, dataSize);
  put16(central, static_cast<uint16_t>(entry.size()));
  put16(central, 0);  // extra
  put16(central, 0);  // comment
  put16(central, 0);  // disk
  put16(central, 0);  // internal attributes
  put32(central, 0);  // external attributes
  put32(central, 0);  // offset of the local header
  central += entry;
  a.tail = central;
  put32(a.tail, 0x06054b50);
  put16(a.tail, 0);
  put16(a.tail, 0);
  put16(a.tail, 1);
  put16(a.tail, 1);
  put32(a.tail, static_cast<uint32_t>(central.size()));
  put32(a.tail, static_cast<uint32_t>(a.head.size() + dataSize));
  put16(a.tail, 0);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  long mib = argc > 1 ? std::atol(argv[1]) : 512;
  if (mib < 1 || mib > 4000) {
    std::fprintf(stderr, "usage: download_server [mib]\n");
    return 2;
  }
  static const Archive archive = makeArchive("bot", static_cast<size_t>(mib));

  httplib::Server srv;
  srv.Get(R"(/v1/agents/([^/]+)/code\.zip)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(archive.size(), "application/zip",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               // Hands over at most one block's worth per call, from wherever
                               // the offset falls: the header, a data block or the tail.
                               const size_t dataEnd = archive.head.size() + kBlock * archive.blocks;
                               if (offset < archive.head.size()) {
                                 size_t n = std::min(length, archive.head.size() - offset);
                                 return sink.write(archive.head.data() + offset, n);
                               }
                               if (offset < dataEnd) {
                                 size_t in = (offset - archive.head.size()) % kBlock;
                                 size_t n = std::min({length, kBlock - in, dataEnd - offset});
                                 return sink.write(archive.block.data() + in, n);
                               }
                               size_t n = std::min(length, archive.size() - offset);
                               return sink.write(archive.tail.data() + (offset - dataEnd), n);
                             });
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  if (port < 0) {
    std::perror("bind");
    return 1;
  }
  std::printf("%d\n%zu\n", port, archive.size());
  std::fflush(stdout);
  srv.listen_after_bind();
  return 0;
}
