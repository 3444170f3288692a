// The column tables, read leniently from answers.
#include "cmd/frame/columns.h"

#include <gtest/gtest.h>

#include <sstream>

#include "json/value.h"

namespace quorvel::cmd {
namespace {

using json::Raw;

TEST(Columns, AMistypedMemberEmptiesOnlyItsCell) {
  // One column of each kind except percent.
  Columns columns = {col::text("NAME", "name"),      col::plain("NOTE", "note"),
                     col::integer("N", "n"),         col::intOrDash("MAX", "max"),
                     col::yesNo("READY", "ready"),   col::bytes("SIZE", "size"),
                     col::fn("BOTH", [](const LooseObject& o) { return o.str("name") + "!"; })};
  // A well-typed item, a mistyped one and a non-object item; the latter two still give full rows
  // of "-", 0, "no" or blank cells.
  std::vector<Raw> items = {
      Raw{R"({"name":"web","note":"hi","n":2,"max":5,"ready":true,"size":2048})"},
      Raw{R"({"name":7,"note":"","n":"two","max":null,"ready":"yes","size":-1})"},
      Raw{R"("not an object")"},
  };
  std::ostringstream out;
  renderColumns(out, items, "none", columns);
  // Each column is padded to its widest cell plus two spaces; the blank NOTE cells keep that
  // width.
  EXPECT_EQ(out.str(),
            "NAME  NOTE  N  MAX  READY  SIZE     BOTH\n"
            "web   hi    2  5    yes    2.0 KiB  web!\n"
            "-           0  -    no     -1 B     !\n"
            "-           0  -    no     0 B      !\n");
  std::ostringstream empty;
  // With no items only the sentence is written, without headers.
  renderColumns(empty, {}, "nothing here", columns);
  EXPECT_EQ(empty.str(), "nothing here\n");
}

}  // namespace
}  // namespace quorvel::cmd
