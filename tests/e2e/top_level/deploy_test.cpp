// `deploy` and `functions deploy`: naming, detection, the upload form, the
// uploaded archive as standard readers see it, and the readiness wait.
#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/duration.h"
#include "cmd/frame/root.h"
#include "command_case.h"
#include "output/output.h"

namespace quorvel::e2e {
namespace {

using ::testing::_;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Fixture for the deploy tests. It points the CLI at the fake server reached through `fake`,
// queues canned replies for the upload and the state polls, finds the upload among the recorded
// requests, and makes small source directories.
class Deploy : public CommandCases {
 protected:
  // The sandbox each test runs the CLI in, through box.run or box.start. Its tmpdir() is the
  // temporary directory that the full-disk error message names.
  Sandbox box;

  // Sets VYR_API to the fake's address and VYR_TOKEN to "tok" after copying the caller's
  // variables, so these two always override any the caller passed. "tok" is why uploads carry
  // "Bearer tok".
  Env env(Env extra = {}) const {
    extra["VYR_API"] = fake.url();
    extra["VYR_TOKEN"] = "tok";
    return extra;
  }

  // Uploads are refused, so a test of what was sent ends right after the upload.
  static CaseRoute uploadRefused() {
    // A 500 with this body yields "workload-api returned 500: {"error":"boom"}" and exit status 1,
    // which the naming cases expect word for word.
    return route("POST", "/v1/agents").json(500, "{\"error\":\"boom\"}");
  }
  // The build id appears as "build <id> accepted". With an empty id, as ReadySentences passes, the
  // CLI prints "deploy accepted" instead.
  static CaseRoute uploadAccepted(const std::string& buildId = "b-1") {
    return route("POST", "/v1/agents")
        .json(202, "{\"agent\":\"web\",\"build_id\":\"" + buildId + "\"}");
  }
  // A GET route for agent web with no replies yet. Callers chain .json(...) to queue replies,
  // which are answered in order.
  static CaseRoute polls() { return route("GET", "/v1/agents/web"); }
  void refuseUploads() { install(uploadRefused()); }
  void acceptUploads(const std::string& buildId = "b-1") { install(uploadAccepted(buildId)); }
  // Copies each queued answer of a CaseRoute onto a live route in order. This lets the same
  // CaseRoute values serve expectCases and direct box.run calls.
  void install(const CaseRoute& r) {
    RouteBuilder b = fake.route(r.method, r.rawPath);
    for (const auto& a : r.answers) b.reply(a.status, a.body, a.headers);
  }

  // Returns the first recorded POST to /v1/agents, or nullptr. The request is copied into last_,
  // so the pointer stays valid after fake.requests() changes, but the next call overwrites what it
  // points at. Tests clear the fake's requests before each run so the first match belongs to that
  // run.
  const RecordedRequest* upload() {
    for (const auto& r : uploads_ = fake.requests()) {
      if (r.method == "POST" && r.rawPath == "/v1/agents") {
        last_ = r;
        return &last_;
      }
    }
    return nullptr;
  }

  // Makes a fresh temporary directory holding one file with a Python print line. An empty name
  // gives an empty directory. The default main.py matches no known framework, so detection reports
  // adk.
  std::string sourceDir(const std::string& file = "main.py") {
    std::string d = makeTempDir("src-");
    if (!file.empty()) writeFile(d + "/" + file, "print('hi')\n");
    return d;
  }

 private:
  // Snapshot of the fake's requests taken by the latest upload() call.
  std::vector<RecordedRequest> uploads_;
  // Owns the request that upload() hands out a pointer to.
  RecordedRequest last_;
};

// Keeps the parts in the order they were sent, so comparing the result checks their order as well
// as their names.
std::vector<std::string> partNames(const RecordedRequest& r) {
  std::vector<std::string> names;
  for (const auto& p : r.parts) names.push_back(p.name);
  return names;
}

// The deploy name is the last path component once trailing slashes are dropped and ".." is
// resolved: "some/dir//" gives dir, "some/dir/.." gives some, and "." in myproj gives myproj. An
// empty --name= falls back to the directory, but a blank "  " is sent as typed. `functions deploy`
// follows the same rules.
TEST_F(Deploy, NameComesFromFlagOrDirectory) {
  std::string root = makeTempDir("names-");
  std::filesystem::create_directories(root + "/myproj/some/dir");
  // Each case runs in root/myproj against a refused upload, so the command stops right after
  // sending and exits 1. The progress line and the "name" form part must both carry the expected
  // name.
  auto named = [&](std::vector<std::string> args, std::string want) {
    return CommandCase{
        .args = std::move(args),
        .routes = {uploadRefused()},
        .cwd = root + "/myproj",
        .out = HasSubstr("uploading " + want + " ("),
        .err = "Error: deploy request failed: workload-api returned 500: {\"error\":\"boom\"}\n",
        .status = 1,
        .requests = {req("POST", "/v1/agents")},
        .also = [want](const CaseRun& run) {
          // Asserts first so the dereference below never runs on a missing part.
          ASSERT_NE(run.requests.at(0).part("name"), nullptr);
          EXPECT_EQ(run.requests.at(0).part("name")->content, want);
        }};
  };
  expectCases({
      named({"deploy", "."}, "myproj"),
      named({"deploy", "some/dir/"}, "dir"),
      named({"deploy", "some/dir//"}, "dir"),
      named({"deploy", "some/dir/.."}, "some"),
      named({"deploy", "some/dir", "--name="}, "dir"),
      named({"deploy", "some/dir", "--name", "  "}, "  "),
      named({"functions", "deploy", ".", "--name", "fn"}, "fn"),
      named({"functions", "deploy", "some/dir/"}, "dir"),
  });
}

// crew.py outranks graph.py (crewai), graph.py alone gives langgraph, and anything else gives adk.
// --framework is sent verbatim, space included. For `functions deploy` the framework is always
// "function" and a runtime part is added: handler.js outranks handler.go, which outranks
// handler.rb. handler.py and an empty directory both give python, and --runtime overrides
// detection.
TEST_F(Deploy, FrameworkAndRuntimeDetectionAndFormParts) {
  struct Case {
    std::string label;
    std::vector<std::string> files;
    std::vector<std::string> args;  // the directory is appended
    std::vector<std::string> wantParts;
    std::string framework;
    std::string runtime;  // empty: no runtime part
  } cases[] = {
      {"crew and graph", {"crew.py", "graph.py"}, {"deploy"}, {}, "crewai", ""},
      {"graph only", {"graph.py", "agent.py"}, {"deploy"}, {}, "langgraph", ""},
      {"nothing known", {"main.py"}, {"deploy"}, {}, "adk", ""},
      {"flag as typed", {"crew.py"}, {"deploy", "--framework", "My Own"}, {}, "My Own", ""},
      {"go and js",
       {"handler.go", "handler.js"},
       {"functions", "deploy"},
       {},
       "function",
       "nodejs"},
      {"go", {"handler.go", "handler.rb"}, {"functions", "deploy"}, {}, "function", "go"},
      {"ruby", {"handler.rb"}, {"functions", "deploy"}, {}, "function", "ruby"},
      {"python handler", {"handler.py"}, {"functions", "deploy"}, {}, "function", "python"},
      {"empty dir", {}, {"functions", "deploy"}, {}, "function", "python"},
      {"runtime flag",
       {"handler.js"},
       {"functions", "deploy", "--runtime", "rust"},
       {},
       "function",
       "rust"},
  };
  // One refused route serves every case. Requests are cleared per case so upload() sees only that
  // case's POST.
  refuseUploads();
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake.clearRequests();
    std::string d = makeTempDir("detect-");
    for (const auto& f : c.files) writeFile(d + "/" + f, "x\n");
    auto args = c.args;
    args.push_back(d);
    // A fixed name keeps the archive filename web.tar.gz and the progress line "uploading web (".
    args.insert(args.end(), {"--name", "web"});
    RunResult r = box.run(args, env());
    // Status 1 comes from the refused upload, not from detection.
    EXPECT_EQ(r.status, 1) << r;
    const RecordedRequest* up = upload();
    ASSERT_NE(up, nullptr);
    // Expected part order is name, then framework, then runtime only when present, then the code
    // file last.
    std::vector<std::string> want = {"name", "framework"};
    if (!c.runtime.empty()) want.push_back("runtime");
    want.push_back("code");
    EXPECT_EQ(partNames(*up), want);
    EXPECT_EQ(up->part("framework")->content, c.framework);
    if (!c.runtime.empty()) {
      EXPECT_EQ(up->part("runtime")->content, c.runtime);
    }
    // The code part is a file part named after the deploy, while the name part is a plain field
    // with no filename.
    const FormPart* code = up->part("code");
    EXPECT_EQ(code->filename, "web.tar.gz");
    EXPECT_EQ(code->contentType, "application/octet-stream");
    EXPECT_TRUE(up->part("name")->filename.empty());
    EXPECT_THAT(up->header("Content-Type"), StartsWith("multipart/form-data; boundary="));
    EXPECT_EQ(up->header("Authorization"), "Bearer tok");

    // Rebuilds the progress text, e.g. "framework=function, runtime=go". The size is humanBytes of
    // the bytes actually uploaded, so the message must measure the archive that was sent.
    std::string desc = "framework=" + c.framework;
    if (!c.runtime.empty()) desc += ", runtime=" + c.runtime;
    EXPECT_EQ(r.out, "packaging " + d + "...\nuploading web (" +
                         output::humanBytes(static_cast<int64_t>(code->content.size())) + ", " +
                         desc + ")...\n");
  }
}

// A crew.py link to a real file counts as crew.py, giving crewai. Once it is removed, only the
// dangling graph.py link and main.py remain, and the result is adk rather than langgraph, so a
// dangling link is not counted.
TEST_F(Deploy, DetectionFollowsLinksButNotDanglingOnes) {
  refuseUploads();
  std::string d = sourceDir();
  std::string elsewhere = sourceDir("real-crew.py");
  ASSERT_EQ(::symlink((elsewhere + "/real-crew.py").c_str(), (d + "/crew.py").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/graph", (d + "/graph.py").c_str()), 0);
  box.run({"deploy", d}, env());
  ASSERT_NE(upload(), nullptr);
  EXPECT_EQ(upload()->part("framework")->content, "crewai");

  // Removes the link itself; its target in the other directory stays.
  std::filesystem::remove(d + "/crew.py");
  fake.clearRequests();
  box.run({"deploy", d}, env());
  ASSERT_NE(upload(), nullptr);
  EXPECT_EQ(upload()->part("framework")->content, "adk");
}

// --- the archive as standard readers see it --------------------------------------------------

struct Entry {
  std::string name;
  mode_t type = 0;
  mode_t perm = 0;
  std::string link;
  std::string content;
};

// Opens the bytes in memory with only the gzip filter and tar format enabled, and checks that
// filter 0, the outermost, is gzip. Entries are read header by header, with data gathered in
// 4096-byte chunks. Failures are EXPECTs, not ASSERTs, so whatever was read is still returned for
// the caller's checks.
std::vector<Entry> readArchive(const std::string& bytes) {
  // The unique_ptr frees the reader on every return path.
  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(),
                                                                  &archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  EXPECT_EQ(archive_read_open_memory(a.get(), bytes.data(), bytes.size()), ARCHIVE_OK)
      << archive_error_string(a.get());
  EXPECT_EQ(archive_filter_code(a.get(), 0), ARCHIVE_FILTER_GZIP);
  std::vector<Entry> out;
  struct archive_entry* e;
  int rc;
  while ((rc = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
    Entry x;
    x.name = archive_entry_pathname(e);
    x.type = archive_entry_filetype(e);
    x.perm = archive_entry_perm(e);
    // archive_entry_symlink gives null for entries that are not links. The guard keeps a null
    // pointer out of the std::string.
    if (const char* l = archive_entry_symlink(e)) x.link = l;
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a.get(), buf, sizeof buf)) > 0) x.content.append(buf, n);
    out.push_back(x);
  }
  // Any stop other than ARCHIVE_EOF, such as a truncated or damaged stream, fails here with
  // libarchive's message.
  EXPECT_EQ(rc, ARCHIVE_EOF) << archive_error_string(a.get());
  return out;
}

// Entries follow byte order of the path, with each directory written as "name/" just before its
// contents. For example, ".env" precedes ".git/" because 'e' < 'g', and "sub/a/" precedes
// "sub/x.txt". Hidden files, .git and empty directories are kept. Links are stored as links,
// including one to an absolute path outside the tree.
TEST_F(Deploy, ArchiveHoldsTheTreeInWalkOrder) {
  refuseUploads();
  std::string outside = makeTempDir("outside-");
  writeFile(outside + "/secret.txt", "must not be packed\n");
  std::string d = makeTempDir("tree-");
  writeFile(d + "/run.sh", "#!/bin/sh\necho hi\n");
  ::chmod((d + "/run.sh").c_str(), 0755);
  writeFile(d + "/b.txt", "private\n");
  ::chmod((d + "/b.txt").c_str(), 0600);
  writeFile(d + "/.env", "A=1\n");
  writeFile(d + "/sub/x.txt", "nested\n");
  writeFile(d + "/sub/a/deep.txt", "");
  writeFile(d + "/.git/HEAD", "ref: main\n");
  std::filesystem::create_directory(d + "/empty");
  ASSERT_EQ(::symlink("sub/x.txt", (d + "/link").c_str()), 0);
  // The outside directory holds secret.txt. Keeping ext as a link and never descending into it is
  // checked by the entry count below.
  ASSERT_EQ(::symlink(outside.c_str(), (d + "/ext").c_str()), 0);

  RunResult r = box.run({"deploy", d, "--name", "web"}, env());
  EXPECT_EQ(r.status, 1) << r;
  ASSERT_NE(upload(), nullptr);
  std::vector<Entry> got = readArchive(upload()->part("code")->content);

  struct Want {
    std::string name;
    mode_t type;
    mode_t perm;  // 0: not checked (directories follow the umask)
    std::string linkOrContent;
  } want[] = {
      {".env", AE_IFREG, 0644, "A=1\n"},
      {".git/", AE_IFDIR, 0, ""},
      {".git/HEAD", AE_IFREG, 0644, "ref: main\n"},
      {"b.txt", AE_IFREG, 0600, "private\n"},
      {"empty/", AE_IFDIR, 0, ""},
      {"ext", AE_IFLNK, 0, outside},
      {"link", AE_IFLNK, 0, "sub/x.txt"},
      {"run.sh", AE_IFREG, 0755, "#!/bin/sh\necho hi\n"},
      {"sub/", AE_IFDIR, 0, ""},
      {"sub/a/", AE_IFDIR, 0, ""},
      {"sub/a/deep.txt", AE_IFREG, 0644, ""},
      {"sub/x.txt", AE_IFREG, 0644, "nested\n"},
  };
  // Stops before indexing if any entry is missing or extra, which would also catch secret.txt
  // being packed.
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].type, want[i].type);
    if (want[i].perm != 0) {
      EXPECT_EQ(got[i].perm, want[i].perm);
    }
    if (want[i].type == AE_IFLNK) {
      EXPECT_EQ(got[i].link, want[i].linkOrContent);
      // Link entries must carry no data, only their target.
      EXPECT_EQ(got[i].content, "");
    } else {
      EXPECT_EQ(got[i].content, want[i].linkOrContent);
    }
  }
}

// Saves the uploaded code part and has the system tar list it verbosely and print main.py to
// stdout. Four listing lines (alias.py, lib/, lib/util.py, main.py, in name order) plus the
// extracted line make five.
TEST_F(Deploy, GnuTarListsTheUpload) {
  refuseUploads();
  std::string d = makeTempDir("gnutar-");
  writeFile(d + "/main.py", "print('hi')\n");
  writeFile(d + "/lib/util.py", "X = 1\n");
  ASSERT_EQ(::symlink("lib/util.py", (d + "/alias.py").c_str()), 0);
  box.run({"deploy", d, "--name", "web"}, env());
  ASSERT_NE(upload(), nullptr);
  std::string saved = makeTempDir("saved-") + "/web.tar.gz";
  writeFile(saved, upload()->part("code")->content);

  RunOptions o;
  // Points the runner at /bin/sh, so the arguments form a shell -c script rather than CLI
  // arguments.
  o.binary = "/bin/sh";
  RunResult r =
      runQuorvel({"-c", "tar -tzvf " + saved + " && tar -xzOf " + saved + " main.py"}, {}, "", o);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  std::string line;
  // Splits on '\n'. A trailing piece without a newline would be dropped, and tar ends each line
  // with one.
  for (char ch : r.out) {
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += ch;
    }
  }
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_THAT(lines[0], StartsWith("lrwxrwxrwx"));
  EXPECT_THAT(lines[0], HasSubstr(" alias.py -> lib/util.py"));
  EXPECT_THAT(lines[1], StartsWith("d"));
  EXPECT_THAT(lines[1], HasSubstr(" lib/"));
  EXPECT_THAT(lines[2], StartsWith("-rw-r--r--"));
  EXPECT_THAT(lines[2], HasSubstr(" lib/util.py"));
  // "print('hi')\n" is 12 bytes: five for print, two parentheses, two quotes, two letters and the
  // newline.
  EXPECT_THAT(lines[3], HasSubstr(" 12 "));  // size of main.py
  EXPECT_THAT(lines[3], HasSubstr(" main.py"));
  EXPECT_EQ(lines[4], "print('hi')");
}

// An empty tree still uploads non-empty bytes: the gzip and tar framing, which readArchive opens
// with zero entries.
TEST_F(Deploy, EmptyDirectoryUploadsAnArchiveWithNoEntries) {
  refuseUploads();
  std::string d = makeTempDir("empty-");
  box.run({"deploy", d, "--name", "web"}, env());
  ASSERT_NE(upload(), nullptr);
  const std::string& code = upload()->part("code")->content;
  EXPECT_FALSE(code.empty());
  EXPECT_TRUE(readArchive(code).empty());
}

// A FIFO inside the tree and a directory that does not exist both fail during archiving, with no
// request sent. The 10s bound, under a 20s run timeout, shows that archiving does not block on the
// FIFO, whose open for reading would otherwise wait for a writer.
TEST_F(Deploy, UnpackableSourceFailsBeforeAnyRequest) {
  acceptUploads();
  std::string fifoDir = sourceDir();
  ASSERT_EQ(::mkfifo((fifoDir + "/pipe").c_str(), 0644), 0);
  // A path inside a fresh temporary directory that is never created.
  std::string missing = makeTempDir("gone-") + "/nope";

  struct Case {
    std::string dir;
    std::string wantInError;
  } cases[] = {
      {fifoDir, fifoDir + "/pipe"},
      {missing, "no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    fake.clearRequests();
    auto start = std::chrono::steady_clock::now();
    RunOptions o;
    o.timeout = 20s;
    RunResult r = box.run({"deploy", c.dir}, env(), "", o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(r.status, 1) << r;
    // Output stops after the packaging line; nothing reaches "uploading".
    EXPECT_EQ(r.out, "packaging " + c.dir + "...\n");
    EXPECT_THAT(r.err, StartsWith("Error: archiving " + c.dir + ": "));
    EXPECT_THAT(r.err, HasSubstr(c.wantInError));
    EXPECT_TRUE(fake.requests().empty());
  }
}

// A file with mode 0 cannot be opened by an ordinary user. Root passes permission checks, so the
// test is skipped there.
TEST_F(Deploy, UnreadableFileStopsTheDeploy) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  acceptUploads();
  std::string d = sourceDir();
  writeFile(d + "/locked.txt", "x");
  ::chmod((d + "/locked.txt").c_str(), 0);
  RunResult r = box.run({"deploy", d}, env());
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, StartsWith("Error: archiving " + d + ": "));
  EXPECT_TRUE(fake.requests().empty());
}

// The archive waits on disk for the upload: a temporary directory that runs
// full or cannot take a file ends the deploy with the fix named, before
// anything is sent.
TEST_F(Deploy, FullOrUnwritableTemporaryDirectoryFailsBeforeTheUpload) {
  acceptUploads();
  std::string d = sourceDir();
  // A fixed seed makes the 3 MiB of noise the same on every run. Random bytes keep the gzip output
  // near 3 MiB, above the 1000000 given to FULL_DISK_AFTER, so that case's archive is still being
  // written at that point.
  std::mt19937 gen(5);
  std::string noise(3 << 20, '\0');  // incompressible: the failure comes part way
  for (auto& ch : noise) ch = static_cast<char>(gen());
  writeFile(d + "/weights.bin", noise);
  // Appends to any existing sanitizer options. A null getenv becomes "", so the value then starts
  // with ':'.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // One message serves both full cases. It says "writing the archive" and names box.tmpdir() along
  // with both remedies.
  const std::string full = "Error: archiving " + d +
                           ": writing the archive to a temporary file in " + box.tmpdir() +
                           ": no space left on device (free some space there, or set TMPDIR to "
                           "a directory with room)\n";
  // A regular file used as TMPDIR gives "not a directory", and a missing path gives "no such file
  // or directory". Both messages say "creating a temporary file" and offer only the TMPDIR remedy.
  std::string file = box.tmpdir() + "/plain-file";
  writeFile(file, "");
  std::string missing = box.tmpdir() + "/missing";
  struct Case {
    std::string label;
    Env env;
    std::string err;
  } cases[] = {
      // The shim comes before the sanitizer runtime, which must then not insist on coming first.
      {"full at once",
       {{"LD_PRELOAD", FULL_DISK_LIB},
        {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}},
       full},
      {"full part way",
       {{"LD_PRELOAD", FULL_DISK_LIB},
        {"FULL_DISK_AFTER", "1000000"},
        {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}},
       full},
      {"missing", {{"TMPDIR", missing}},
       "Error: archiving " + d + ": creating a temporary file in " + missing +
           ": no such file or directory (set TMPDIR to a writable directory)\n"},
      {"not a directory", {{"TMPDIR", file}},
       "Error: archiving " + d + ": creating a temporary file in " + file +
           ": not a directory (set TMPDIR to a writable directory)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake.clearRequests();
    // env(c.env) adds the case's variables while keeping the address and token.
    RunResult r = box.run({"deploy", d, "--name", "web"}, env(c.env));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "packaging " + d + "...\n");
    EXPECT_EQ(r.err, c.err);
    // An empty request log shows the temporary-file failure ends the deploy before the upload.
    EXPECT_TRUE(fake.requests().empty());
  }
}

// VYR_API is removed for this run. The command must fail with status 1 and an "Error: " line.
TEST_F(Deploy, NoAddressFailsBeforeAnyOutput) {
  expectCase({.args = {"deploy", sourceDir()},
              .env = {{"VYR_API", unset}},
              .err = StartsWith("Error: "),
              .status = 1});
}

// A 200 whose body is not JSON is still an error, wrapped under "deploy request failed". The `_`
// matcher leaves the progress lines unchecked.
TEST_F(Deploy, UploadReplyThatIsNotJSON) {
  expectCase({.args = {"deploy", sourceDir(), "--name", "web"},
              .routes = {route("POST", "/v1/agents").reply(200, "not json")},
              .out = _,
              .err = StartsWith("Error: deploy request failed: decoding deploy response: "),
              .status = 1});
}

// --- the readiness wait ------------------------------------------------------------------------

TEST_F(Deploy, WaitPrintsEachStateChangeOnceThenTheReadySentence) {
  // The build id b-42 must reappear as "build b-42 accepted".
  acceptUploads("b-42");
  // Replies in order: two polls in building, one reaching ready, then the final read. A state line
  // is printed only on a change, starting from an empty previous state, so the two building
  // replies give the single line "state:  -> building". The external_url from the last reply gives
  // the ready sentence.
  fake.route("GET", "/v1/agents/web")
      .json(200, R"({"name":"web","state":"building"})")
      .json(200, R"({"name":"web","state":"building"})")
      .json(200, R"({"name":"web","state":"ready","ready":true})")
      .json(200, R"({"name":"web","state":"ready","external_url":"https://web.example"})");
  std::string d = sourceDir();
  RunResult r = box.run({"deploy", d, "--name", "web", "--project", "p1"}, env());
  ASSERT_EQ(r.status, 0) << r;
  const RecordedRequest* up = upload();
  ASSERT_NE(up, nullptr);
  // --project is sent as the query parameter project=p1.
  EXPECT_EQ(up->param("project"), "p1");
  std::string size = output::humanBytes(static_cast<int64_t>(up->part("code")->content.size()));
  EXPECT_EQ(r.out, "packaging " + d + "...\n" + "uploading web (" + size +
                       ", framework=adk)...\n"
                       "build b-42 accepted\n"
                       "state:  -> building\n"
                       "state: building -> ready\n"
                       "web is ready at https://web.example\n");
  EXPECT_EQ(r.err, "");
  int gets = 0;
  // A bool adds 0 or 1, so this counts the GET requests.
  for (const auto& q : fake.requests()) gets += q.method == "GET";
  EXPECT_EQ(gets, 4);  // three polls and the final read
}

// The final read picks the sentence. external_url wins over public_url. With only url and
// public_url, the sentence says private and names the address it could be published on. With only
// url, or when the final read fails with a 500, it says there is no public address, and the deploy
// still succeeds.
TEST_F(Deploy, ReadySentences) {
  auto ready = [&](std::string name, CaseRoute poll, std::string sentence) {
    return CommandCase{.name = std::move(name),
                       .args = {"deploy", sourceDir(), "--name", "web"},
                       .routes = {uploadAccepted(""), std::move(poll)},
                       .out = EndsWith("deploy accepted\nstate:  -> ready\n" + sentence)};
  };
  // A bare ready state ends the polling, so each route's second reply is the final read.
  const std::string first = R"({"state":"ready"})";
  expectCases({
      ready(
          "public",
          polls()
              .json(200, first)
              .json(200,
                    R"({"state":"ready","external_url":"https://e.x","public_url":"https://p.x"})"),
          "web is ready at https://e.x\n"),
      ready("publishable",
            polls()
                .json(200, first)
                .json(200, R"({"state":"ready","url":"http://in","public_url":"https://p.x"})"),
            "web is ready (private). Publish it to serve on https://p.x\n"),
      ready("no address",
            polls().json(200, first).json(200, R"({"state":"ready","url":"http://in"})"),
            "web is ready (private - it has no public address)\n"),
      ready("final read fails", polls().json(200, first).json(500, "down"),
            "web is ready (private - it has no public address)\n"),
  });
}

// With -o json, the progress lines come first, then the record indented with keys sorted. Here
// public_url reads "private" although the reply has one but no external_url. ready is true
// although the reply lacks it, and name comes from --name. The poll path follows the name,
// /v1/agents/fn.
TEST_F(Deploy, JsonPrintsTheReadyRecordAfterTheProgressLines) {
  acceptUploads();
  fake.route("GET", "/v1/agents/fn")
      .json(200, R"({"state":"ready"})")
      .json(200, R"({"state":"ready","image":"reg/fn:1","url":"http://fn.internal",)"
                 R"("public_url":"https://fn.example"})");
  std::string d = sourceDir("handler.js");
  RunResult r = box.run({"functions", "deploy", d, "--name", "fn", "-o", "json"}, env());
  ASSERT_EQ(r.status, 0) << r;
  const RecordedRequest* up = upload();
  ASSERT_NE(up, nullptr);
  std::string size = output::humanBytes(static_cast<int64_t>(up->part("code")->content.size()));
  EXPECT_EQ(r.out, "packaging " + d + "...\nuploading fn (" + size +
                       ", framework=function, runtime=nodejs)...\n"
                       "build b-1 accepted\n"
                       "state:  -> ready\n"
                       "{\n"
                       "  \"image\": \"reg/fn:1\",\n"
                       "  \"name\": \"fn\",\n"
                       "  \"public_url\": \"private\",\n"
                       "  \"ready\": true,\n"
                       "  \"state\": \"ready\",\n"
                       "  \"url\": \"http://fn.internal\"\n"
                       "}\n");

  // The final read failing leaves every address empty, not "private".
  fake.route("GET", "/v1/agents/fn").json(200, R"({"state":"ready"})").json(404, "gone");
  // --json prints the same sorted keys on one compact line.
  r = box.run({"functions", "deploy", d, "--name", "fn", "--json"}, env());
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_THAT(
      r.out, testing::EndsWith(
                 "state:  -> ready\n"
                 R"({"image":"","name":"fn","public_url":"","ready":true,"state":"ready","url":""})"
                 "\n"));
}

// A failed state with a message ends with that message. Without one, the error points to `quorvel
// logs web`. A 503 poll ends the wait before any state line is printed. All three exit 1.
TEST_F(Deploy, FailedStateOrPollEndsTheWait) {
  auto ends = [&](CaseRoute poll, std::string out, std::string err) {
    return CommandCase{.args = {"deploy", sourceDir(), "--name", "web"},
                       .routes = {uploadAccepted(), std::move(poll)},
                       .out = EndsWith("build b-1 accepted\n" + out),
                       .err = std::move(err),
                       .status = 1};
  };
  expectCases({
      ends(polls()
               .json(200, R"({"state":"building","message":"pulling base image"})")
               .json(200, R"({"state":"failed","message":"pip install failed"})"),
           "state:  -> building\nstate: building -> failed\n",
           "Error: web failed to build/deploy: pip install failed\n"),
      ends(polls().json(200, R"({"state":"failed"})"), "state:  -> failed\n",
           "Error: web failed to build/deploy (see `quorvel logs web`)\n"),
      ends(polls().json(503, "try later\n"), "",
           "Error: polling state: workload-api returned 503: try later\n"),
  });
}

// 1500ms is shown as 1.5s. The 10s upper bound would catch the variable being ignored, since the
// default limit is 5m0s.
TEST_F(Deploy, TimeOutNamesTheLimitAndTheLastState) {
  acceptUploads();
  fake.route("GET", "/v1/agents/web").json(200, R"({"state":"building"})");
  auto start = std::chrono::steady_clock::now();
  RunResult r =
      box.run({"deploy", sourceDir(), "--name", "web"}, env({{"VYR_DEPLOY_TIMEOUT", "1500ms"}}));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.out, testing::EndsWith("accepted\nstate:  -> building\n"));
  EXPECT_EQ(r.err,
            "Error: timed out after 1.5s waiting for web (last state: building); the build may "
            "still finish on the platform (see 'quorvel status web'); to wait longer, set "
            "VYR_DEPLOY_TIMEOUT, e.g. VYR_DEPLOY_TIMEOUT=15m\n");
  EXPECT_GE(took, 2s);  // the first poll comes one interval after the upload
  EXPECT_LT(took, 10s);
}

// On a terminal the wait shows a line on standard error with the state and the time waited,
// rewritten in place and cleared before each progress line and the error line; without the
// wait lines the terminal shows exactly what a pipe gets, and a pipe gets no more.
TEST_F(Deploy, WaitLineOnATerminalOnly) {
  const std::string dir = sourceDir();
  const std::vector<std::string> args = {"deploy", dir, "--name", "web"};
  // All three streams are on the pseudo-terminal, so tty holds stdout and stderr interleaved as a
  // terminal would show them.
  const RunOptions onPty{.stdinMode = StdinMode::Pty, .stdoutOnPty = true, .stderrOnPty = true};
  const Env term = {{"TERM", "xterm"}};
  // Carriage return, then erase to end of line.
  const std::string clear = "\r\x1b[K";
  // Removes every clear sequence and, when a "waiting for " line follows it, that line up to the
  // next CR or LF. If no CR or LF follows, the count passed to erase runs past the end, and erase
  // stops at the end of the string.
  auto withoutWaitLines = [&](std::string tty) {
    for (size_t at; (at = tty.find(clear)) != std::string::npos;) {
      size_t end = at + clear.size();
      if (tty.compare(end, 12, "waiting for ") == 0) end = tty.find_first_of("\r\n", end);
      tty.erase(at, end - at);
    }
    return tty;
  };
  // The pseudo-terminal turns each '\n' into "\r\n", so the pipe output is converted the same way
  // before comparing.
  auto asTerminal = [](const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };

  acceptUploads();
  fake.route("GET", "/v1/agents/web")
      .json(200, R"({"state":"building"})")
      .json(200, R"({"state":"ready","external_url":"https://web.example"})");
  RunResult tty = box.run(args, env(term), "", onPty);
  ASSERT_EQ(tty.status, 0) << tty;
  // The wait line is drawn at 0s and redrawn at 1s, with the default limit 5m0s, then cleared
  // before the state line and drawn again with the new state.
  EXPECT_THAT(tty.tty, HasSubstr("accepted\r\n" + clear +
                                 "waiting for web: no state yet, 0s (limit 5m0s)" + clear +
                                 "waiting for web: no state yet, 1s (limit 5m0s)" + clear +
                                 "state:  -> building\r\n" + clear +
                                 "waiting for web: state building, "));
  EXPECT_THAT(tty.tty, HasSubstr(clear + "state: building -> ready\r\nweb is ready at"));

  // Starts the fake over with the same replies, so the pipe run sees the same states as the
  // terminal run.
  fake.reset();
  acceptUploads();
  fake.route("GET", "/v1/agents/web")
      .json(200, R"({"state":"building"})")
      .json(200, R"({"state":"ready","external_url":"https://web.example"})");
  RunResult pipe = box.run(args, env());
  ASSERT_EQ(pipe.status, 0) << pipe;
  EXPECT_EQ(pipe.err, "");
  EXPECT_THAT(pipe.out, EndsWith("accepted\nstate:  -> building\nstate: building -> ready\n"
                                 "web is ready at https://web.example\n"));
  // Once the wait lines are removed, the terminal output must equal the pipe output byte for byte.
  EXPECT_EQ(withoutWaitLines(tty.tty), asTerminal(pipe.out));

  // A wait that ends in an error clears its line before the error line.
  fake.reset();
  acceptUploads();
  // An empty state reads "no state yet" on the wait line and leaves "(last state: )" empty in the
  // time-out message.
  fake.route("GET", "/v1/agents/web").json(200, R"({"state":""})");
  tty = box.run(args, env({{"TERM", "xterm"}, {"VYR_DEPLOY_TIMEOUT", "1s"}}), "", onPty);
  EXPECT_EQ(tty.status, 1) << tty;
  EXPECT_THAT(tty.tty, HasSubstr("waiting for web: no state yet, 1s (limit 1s)" + clear +
                                 "Error: timed out after 1s waiting for web (last state: );"));
}

// A terminal that takes no cursor control (TERM unset, empty or dumb) would print the wait
// line's carriage returns and erase sequences as they come: it gets no wait line, and the
// state lines as a pipe gets them.
TEST_F(Deploy, NoWaitLineWhereTheTerminalTakesNoCursorControl) {
  // Checks unset, empty and "dumb" TERM in turn. The output must contain no escape byte at all and
  // no wait line, only the state lines ending in "\r\n".
  const RunOptions onPty{.stdinMode = StdinMode::Pty, .stdoutOnPty = true, .stderrOnPty = true};
  for (const auto& term : {std::optional<std::string>(), std::optional<std::string>(""),
                           std::optional<std::string>("dumb")}) {
    SCOPED_TRACE(term.value_or("(unset)"));
    fake.reset();
    acceptUploads();
    fake.route("GET", "/v1/agents/web")
        .json(200, R"({"state":"building"})")
        .json(200, R"({"state":"ready","external_url":"https://web.example"})");
    RunResult r =
        box.run({"deploy", sourceDir(), "--name", "web"}, env({{"TERM", term}}), "", onPty);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.tty.find('\x1b'), std::string::npos) << r.tty;
    EXPECT_THAT(r.tty, Not(HasSubstr("waiting for")));
    EXPECT_THAT(r.tty,
                EndsWith("build b-1 accepted\r\nstate:  -> building\r\n"
                         "state: building -> ready\r\nweb is ready at https://web.example\r\n"));
  }
}

// An interrupt during the wait takes the wait line off the screen and says, as the time-out
// does, that the build goes on; the process still ends as it did: by the signal, or with 130
// where the tunnel's watcher takes SIGINT and SIGTERM to stop kubectl first.
TEST_F(Deploy, InterruptDuringTheWaitClearsTheLineAndSaysTheBuildGoesOn) {
  // The note starts with the clear sequence, so it replaces the wait line in place.
  const std::string note =
      "\r\x1b[Kinterrupted while waiting for web (last state: building); the build may still "
      "finish on the platform (see 'quorvel status web')\r\n";
  struct Case {
    const char* name;
    int sig;
    bool tunnel;
    int status;
  } cases[] = {
      {"Ctrl-C", SIGINT, false, 128 + SIGINT},
      {"termination", SIGTERM, false, 128 + SIGTERM},
      {"hang-up", SIGHUP, false, 128 + SIGHUP},
      {"Ctrl-C through a tunnel", SIGINT, true, 130},
      {"termination through a tunnel", SIGTERM, true, 130},
      {"hang-up through a tunnel", SIGHUP, true, 128 + SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reset();
    acceptUploads();
    fake.route("GET", "/v1/agents/web").json(200, R"({"state":"building"})");
    std::vector<std::string> args = {"deploy", sourceDir(), "--name", "web"};
    Env vars = env({{"TERM", "xterm"}});
    // Routes the API through the port-forward tunnel, with the fake kubectl listening and
    // forwarding to the fake server's port.
    if (c.tunnel) {
      args.insert(args.end(), {"--api", "port-forward"});
      vars["FAKE_KUBECTL_MODE"] = "listen";
      vars["FAKE_KUBECTL_TARGET"] = "127.0.0.1:" + std::to_string(fake.port());
    }
    // Standard error alone on the terminal: the state lines on the pipe tell when to interrupt.
    auto p = box.start(args, vars, "", {.stdinMode = StdinMode::Pty, .stderrOnPty = true});
    // Waits for the building state on stdout, then polls the terminal for up to 10s until the wait
    // line shows that state.
    ASSERT_TRUE(p->readStdoutUntil("state:  -> building\n"));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (p->tty().find("waiting for web: state building") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      // The marker is never printed, so each call just waits 50ms while collecting output.
      p->readStdoutUntil("(more than there is)", 50ms);
    }
    if (c.sig == SIGINT) {
      // Typed on the pseudo-terminal, the interrupt character raises SIGINT through the terminal,
      // not through a direct kill.
      p->writeStdin("\x03");  // the terminal's interrupt character
    } else {
      p->signal(c.sig);
    }
    RunResult r = p->wait();
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_TRUE(r.leftovers.empty());
    size_t at = r.tty.find(note);
    ASSERT_NE(at, std::string::npos) << r.tty;
    // The wait line must have been on screen before the note.
    EXPECT_THAT(r.tty.substr(0, at), HasSubstr("waiting for web: state building"));
    // The line is not drawn again below the note. (What else may follow is not ours: the echo
    // of Ctrl-C written late, or the fake kubectl, which the terminal interrupts too.)
    EXPECT_THAT(r.tty.substr(at + note.size()), Not(HasSubstr("waiting for")));
  }
}

// 2562047h47m16.854775807s is 9223372036.854775807s, or 2^63-1 nanoseconds. Adding it to the
// current time would overflow. The polls reach ready on the second reply, and the third is the
// final read with no address.
TEST_F(Deploy, LongestTimeOutStillWaits) {
  // The largest limit a duration holds must not overflow into a deadline already passed.
  expectCase({.args = {"deploy", sourceDir(), "--name", "web"},
              .env = {{"VYR_DEPLOY_TIMEOUT", "2562047h47m16.854775807s"}},
              .routes = {uploadAccepted(), polls()
                                               .json(200, R"({"state":"building"})")
                                               .json(200, R"({"state":"ready"})")
                                               .json(200, R"({"state":"ready"})")},
              .out = EndsWith("accepted\nstate:  -> building\nstate: building -> ready\n"
                              "web is ready (private - it has no public address)\n")});
}

// Valid positive durations are kept as given. A bare number without a unit, zero, a negative
// value, an empty string, a leading space and a null pointer all fall back to 5m0s. formatDuration
// writes hours, minutes and seconds, e.g. 90s becomes 1m30s and 1h30m becomes 1h30m0s.
TEST(DeployTimeout, IsWrittenAsADuration) {
  // The message prints the limit with formatDuration; these are the limits the
  // environment variable gives and how they read.
  struct Case {
    const char* env;
    const char* shown;
  } cases[] = {
      {"90s", "1m30s"}, {"1h30m", "1h30m0s"}, {"90", "5m0s"},   {"0", "5m0s"},
      {"-5m", "5m0s"},  {"", "5m0s"},         {" 90s", "5m0s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(cmd::deployTimeoutFrom(c.env)), c.shown) << c.env;
  }
  EXPECT_EQ(formatDuration(cmd::deployTimeoutFrom(nullptr)), "5m0s");
}

}  // namespace
}  // namespace quorvel::e2e
