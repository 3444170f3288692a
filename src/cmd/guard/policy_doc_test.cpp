// Decoding policy answers and reading policy files.
#include "cmd/guard/policy_doc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/errors.h"
#include "json/value.h"

namespace quorvel::cmd {
namespace {

// Pins where the decoder looks. It uses the "policy" member when that is an object, else
// "security", else the whole answer. The layer lists and the version are read from the top level,
// then from the chosen policy. A top-level version that is null or "" falls back to the policy's
// version, and numbers come back as their text ("3", "2.5"). Non-object answers, including lists,
// HTML, null and empty input, give an empty object and empty lists instead of an error.
TEST(GuardDecodePolicy, FindsThePolicyAndItsLayers) {
  struct Case {
    const char* name;
    const char* raw;
    const char* policy;
    // The expected lists hold strings only, so case four shows that a non-string lock entry (the
    // 3) is dropped.
    std::vector<std::string> resolved, locked;
    std::string version;
  } cases[] = {
      {"policy member, layers at the top",
       R"({"policy":{"preset":"standard"},"resolved_from":["floor","project"],"version":3})",
       R"({"preset":"standard"})",
       {"floor", "project"},
       {},
       "3"},
      {"layers only inside the policy",
       R"({"policy":{"resolved_from":["agent"],"locked":["/input/pii"],"version":2.5}})",
       R"({"locked":["/input/pii"],"resolved_from":["agent"],"version":2.5})",
       {"agent"},
       {"/input/pii"},
       "2.5"},
      {"policy is a text, security an object",
       R"({"policy":"x","security":{"mode":"monitor"}})",
       R"({"mode":"monitor"})",
       {},
       {},
       ""},
      {"neither member: the whole answer",
       R"({"preset":"off","locked":[3,"/a","/b/c"],"version":"v7"})",
       R"({"locked":[3,"/a","/b/c"],"preset":"off","version":"v7"})",
       {},
       {"/a", "/b/c"},
       "v7"},
      {"null or empty top version falls back",
       R"({"version":null,"policy":{"version":4}})",
       R"({"version":4})",
       {},
       {},
       "4"},
      {"empty text version falls back",
       R"({"version":"","policy":{"version":"p"}})",
       R"({"version":"p"})",
       {},
       {},
       "p"},
      {"a list", R"([{"preset":"strict"}])", "{}", {}, {}, ""},
      {"not JSON", "<html>", "{}", {}, {}, ""},
      {"null", "null", "{}", {}, {}, ""},
      {"empty", "", "{}", {}, {}, ""},
  };
  for (const auto& c : cases) {
    GuardPolicy d = guardDecodePolicy(std::string_view(c.raw));
    // The policy is compared through writeGeneric, so the expected texts show sorted keys.
    EXPECT_EQ(json::writeGeneric(d.policy), c.policy) << c.name;
    EXPECT_EQ(d.resolvedFrom, c.resolved) << c.name;
    EXPECT_EQ(d.locked, c.locked) << c.name;
    EXPECT_EQ(d.version, c.version) << c.name;
  }
}

// guardLeaf only steps through objects: a step into the text "t", or a missing key, gives nullptr.
// guardStringList keeps only the string elements in order, and gives an empty list for a text or
// for nullptr.
TEST(GuardLeaf, WalksObjectsOnly) {
  auto doc = nlohmann::json::parse(R"({"a":{"b":{"c":[1,"x",null,"y"]}},"t":"text"})");
  ASSERT_NE(guardLeaf(doc, {"a", "b", "c"}), nullptr);
  EXPECT_EQ(guardStringList(guardLeaf(doc, {"a", "b", "c"})), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(guardLeaf(doc, {"t", "b"}), nullptr);
  EXPECT_EQ(guardLeaf(doc, {"a", "missing"}), nullptr);
  EXPECT_TRUE(guardStringList(guardLeaf(doc, {"t"})).empty());
  EXPECT_TRUE(guardStringList(nullptr).empty());
}

// The fixture writes files under the test temp directory with a fixed prefix, which the expected
// messages rebuild. err collects any hint the readers print.
class GuardFiles : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    std::string path = ::testing::TempDir() + "guard-doc-" + name;
    // Binary mode keeps "\r\n" untranslated, which the byte-exact test relies on. The temporary
    // stream is closed at the end of this statement, so the file is complete before the path is
    // used.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Returns the message of the Error thrown, or "no error", so a missing throw shows up as a
  // mismatch.
  std::string failure(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.message();
    }
    return "no error";
  }
  std::ostringstream err;
};

// The file contents come back byte for byte, CRLF included. An empty file, an empty path and an
// open failure each get their own message naming the flag. err stays empty because none of these
// paths is stdin.
TEST_F(GuardFiles, InputFilesAreReadByteExact) {
  std::string path = write("crlf.txt", "line one\r\nline two\n");
  EXPECT_EQ(guardReadInput(path, "--file", err), "line one\r\nline two\n");
  EXPECT_EQ(failure([&] { guardReadInput(write("empty.txt", ""), "--file", err); }),
            ::testing::TempDir() + "guard-doc-empty.txt is empty, so there is nothing to send");
  EXPECT_EQ(failure([&] { guardReadInput("", "--file", err); }),
            "--file needs a path ('-' reads stdin)");
  EXPECT_EQ(failure([&] { guardReadInput("/nonexistent/x", "--policy-file", err); }),
            "reading --policy-file: open /nonexistent/x: No such file or directory");
  EXPECT_EQ(err.str(), "");
}

// A policy file must parse to a non-empty object. Arrays and scalars name their kind, broken JSON
// names the syntax error, and every refusal ends with the same hint.
TEST_F(GuardFiles, PolicyFilesMustBeNonEmptyObjects) {
  const std::string hint =
      " (a policy document starts with { and looks like the output of 'quorvel agents security "
      "get -o json')";
  std::string list = write("list.json", "[1]");
  EXPECT_EQ(failure([&] { guardReadPolicyFile(list, err); }),
            "--policy-file " + list +
                " is not a JSON object: json: cannot unmarshal array, want an object" + hint);
  // Each case reuses one file name, so every write replaces the last file.
  for (auto [text, kind] : {std::pair{"true", "bool"}, {" 7\n", "number"}, {"\"x\"", "string"}}) {
    std::string p = write("scalar.json", text);
    EXPECT_EQ(failure([&] { guardReadPolicyFile(p, err); }),
              "--policy-file " + p + " is not a JSON object: json: cannot unmarshal " + kind +
                  ", want an object" + hint)
        << text;
  }
  std::string bad = write("bad.json", "{\"a\":");
  EXPECT_EQ(failure([&] { guardReadPolicyFile(bad, err); }),
            "--policy-file " + bad + " is not a JSON object: unexpected end of JSON input" + hint);
  // A null document counts as an empty object, just as {} does.
  for (const char* empty : {"{}", " null\n"}) {
    std::string p = write("emptyobj.json", empty);
    EXPECT_EQ(failure([&] { guardReadPolicyFile(p, err); }),
              "--policy-file " + p + " contains an empty object, which changes nothing")
        << empty;
  }
  std::string ok = write("ok.json", R"({"zz":{"keep":1.50},"preset":"strict"})");
  // A good file comes back as a tree: keys are sorted when written and 1.50 prints as 1.5.
  EXPECT_EQ(json::writeGeneric(guardReadPolicyFile(ok, err)),
            R"({"preset":"strict","zz":{"keep":1.5}})");
}

}  // namespace
}  // namespace quorvel::cmd
