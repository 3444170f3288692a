#include "output/aligned_rows.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "output/output.h"

namespace quorvel::output {
namespace {

using Row = std::vector<std::string>;

std::string viaTabWriter(const std::vector<Row>& rows) {
  std::ostringstream out;
  TabWriter tw(out);
  for (const auto& r : rows) tw.row(r);
  tw.flush();
  return out.str();
}

std::string viaAlignedRows(const std::vector<Row>& rows) {
  AlignedRows t({rows[0][0], rows[0][1], rows[0][2]});
  for (size_t i = 1; i < rows.size(); i++) t.add({rows[i][0], rows[i][1], rows[i][2]});
  std::ostringstream out;
  t.write(out);
  return out.str();
}

// The straight path must give what TabWriter gives for the same cells, and
// cells TabWriter reads as layout must get TabWriter's own reading.
TEST(AlignedRows, MatchesTabWriter) {
  const Row header = {"NAME", "STATE", "URL"};
  std::vector<std::vector<Row>> tables = {
      {header},
      {header, {"a", "ready", "private"}, {"a-much-longer-name", "", "https://x"}},
      {header, {"", "", ""}, {"x", "y", ""}},
      {header, {"héllo-wörld", "プレビュー", "https://ü"}, {"abcdefghijkl", "ready", "u"}},
      {header, {"\xff\xfe bad utf-8", "ready", "u"}, {"b", "building", "u"}},
      // Layout characters inside cells.
      {header, {"tab\tinside", "ready", "u"}, {"b", "ready", "u"}},
      {header, {"line\nbreak", "ready", "u"}, {"b", "ready", "u"}},
      {header, {"a", "form\ffeed", "u"}, {"vertical\vtab", "ready", "url\there"}},
  };
  for (const auto& rows : tables) {
    EXPECT_EQ(viaAlignedRows(rows), viaTabWriter(rows)) << rows.back()[0];
  }
}

// A table longer than one block of storage, so some line is split between
// two pieces of the stored text.
TEST(AlignedRows, LongTableAcrossStorageBlocks) {
  std::vector<Row> rows = {{"NAME", "STATE", "URL"}};
  const std::string url(60, 'u');
  for (int i = 0; i < 400000; i++) {
    rows.push_back({"agent-" + std::to_string(i * 7919L % 100003), i % 3 ? "ready" : "scaled-to-zero",
                    url});
  }
  std::string got = viaAlignedRows(rows);
  ASSERT_GT(got.size(), size_t(33) << 20);
  EXPECT_TRUE(got == viaTabWriter(rows));
}

}  // namespace
}  // namespace quorvel::output
