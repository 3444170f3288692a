/*
 * Packs real directory trees with TarGzDir and reads the results back with the archive library
 * (readArchive) and with the GNU tar and gzip command-line tools. The tests check entry order and
 * exact headers, the gzip member's framing, names that are not ASCII or not UTF-8, and errors for
 * pipes, missing roots and unreadable files. They also cover the vetted walk's refusals for
 * foreign owners and group or world write bits, and packing an opened directory after its path was
 * swapped. Each test works in a fresh mkdtemp directory; the tree under test is its "src" child,
 * and siblings hold things that must not be packed.
 */
#include "archive/targz.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive/parallel_gzip.h"
#include "base/errors.h"

namespace quorvel::archive {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

/// One entry as a standard reader sees it.
struct Entry {
  std::string name;
  mode_t type = 0;
  mode_t perm = 0;
  int64_t size = 0;
  std::string link;
  std::string data;
};

// Reads a .tar.gz from memory, entry by entry, including each entry's data. Any read error fails
// the test through the EXPECTs, but the entries read so far are still returned.
std::vector<Entry> readArchive(const std::string& bytes) {
  // Names in extended headers are UTF-8; read them as a UTF-8 user would.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  // The previous locale is restored before returning, so the test thread's locale is unchanged
  // afterwards.
  locale_t prev = uselocale(utf8);
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK)
      << archive_error_string(a);
  std::vector<Entry> out;
  archive_entry* e = nullptr;
  int r;
  while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    Entry x;
    x.name = archive_entry_pathname(e);
    x.type = archive_entry_filetype(e);
    x.perm = archive_entry_perm(e);
    x.size = archive_entry_size(e);
    // archive_entry_symlink gives null for non-links, so `link` stays empty for them.
    if (const char* l = archive_entry_symlink(e)) x.link = l;
    char buf[8192];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) x.data.append(buf, n);
    // A negative n here is a read error inside an entry's data.
    EXPECT_EQ(n, 0) << archive_error_string(a);
    out.push_back(std::move(x));
  }
  EXPECT_EQ(r, ARCHIVE_EOF) << archive_error_string(a);
  archive_read_free(a);
  uselocale(prev);
  freelocale(utf8);
  return out;
}

/// Everything in an archive file, read from its start.
std::string contents(const ArchiveFile& f) {
  // pread from offset 0 does not depend on or move the descriptor's position. A short or failed
  // read ends the loop, and the check below catches it.
  std::string out(f.size(), '\0');
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(f.fd(), out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(got, out.size());
  return out;
}

std::string packed(const std::string& dir) { return contents(TarGzDir(dir)); }

std::vector<std::string> names(const std::vector<Entry>& entries) {
  std::vector<std::string> n;
  for (const auto& e : entries) n.push_back(e.name);
  return n;
}

const Entry& find(const std::vector<Entry>& entries, const std::string& name) {
  for (const auto& e : entries) {
    if (e.name == name) return e;
  }
  // Returns a shared empty Entry after recording the failure, so the caller's checks can still
  // run.
  static Entry none;
  ADD_FAILURE() << "no entry " << name;
  return none;
}

class TarGzDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything lives under one mkdtemp directory, so TearDown removes it all. Errors are ignored
    // there so that cleanup never fails a test.
    char tmpl[] = "/tmp/targz_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    root_ = tmp_ / "src";
    fs::create_directory(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  // chmod after writing sets the exact mode, whatever the umask.
  void write(const std::string& rel, const std::string& data, mode_t mode = 0644) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
  }

  fs::path tmp_;
  fs::path root_;
};

std::string randomBytes(size_t n) {
  // Seed 42 lets the test make the same bytes again to compare big.bin's content.
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The last component is 124 bytes, too long for ustar's 100-byte name field, so the writer must
// add a pax record for it.
const std::string kLongName = "deep/" + std::string(120, 'n') + ".txt";

// A tree with every kind of entry the packer handles; `outside` is a directory
// beside the tree that a link points to.
void buildFixture(const fs::path& tmp, const fs::path& root) {
  // secret.txt lies outside the packed tree; out-link points to it, and since links are never
  // followed, its text must not appear in any archive.
  fs::create_directory(tmp / "outside");
  std::ofstream(tmp / "outside" / "secret.txt") << "not packed\n";
  auto w = [&](const std::string& rel, const std::string& data, mode_t mode) {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
  };
  w(".hidden", "h\n", 0600);
  w("a.txt", "hello\n", 0644);
  w("bin/run.sh", "#!/bin/sh\necho hi\n", 0755);
  // 3 MiB + 17 bytes is twelve full 256 KiB reads and one of 17 bytes, and its tar data spans
  // several gzip blocks.
  w("big.bin", randomBytes((3 << 20) + 17), 0644);
  w(kLongName, "long\n", 0644);
  w("name with spaces.txt", "", 0644);
  w("x/f", "f\n", 0644);
  w("x-y", "-\n", 0644);
  w("x.z", ".\n", 0644);
  w("\xc3\xbcnic\xc3\xb6"
    "de-\xe6\x97\xa5\xe6\x9c\xac.txt",
    "u\n", 0644);
  fs::create_directory(root / "empty");
  ASSERT_EQ(chmod((root / "empty").c_str(), 0750), 0);
  ASSERT_EQ(::symlink("a.txt", (root / "link-to-file").c_str()), 0);
  // The target does not exist; a link is stored from readlink alone, so dangling links pack like
  // any other.
  ASSERT_EQ(::symlink("../missing/target", (root / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink((tmp / "outside").c_str(), (root / "out-link").c_str()), 0);
}

// Checks the whole walk order, then each kind of entry's type, mode and target, then file contents
// byte for byte.
TEST_F(TarGzDirTest, PacksTreeInWalkOrderWithExactEntries) {
  buildFixture(tmp_, root_);
  std::vector<Entry> got = readArchive(packed(root_.string()));

  // Depth first, each directory's own entries in byte order: "x/" and its
  // contents come before "x-y" although '-' sorts before '/'.
  EXPECT_THAT(names(got), ElementsAre(".hidden", "a.txt", "big.bin", "bin/", "bin/run.sh",
                                      "dangling", "deep/", kLongName, "empty/", "link-to-file",
                                      "name with spaces.txt", "out-link", "x/", "x/f", "x-y", "x.z",
                                      "\xc3\xbcnic\xc3\xb6"
                                      "de-\xe6\x97\xa5\xe6\x9c\xac.txt"));

  struct Want {
    std::string name;
    mode_t type;
    mode_t perm;
    std::string link;
  };
  // Links report 0777 because that is their own mode on Linux. Directories get "/" appended to
  // their names.
  for (const Want& w : std::vector<Want>{
           {".hidden", AE_IFREG, 0600, ""},
           {"a.txt", AE_IFREG, 0644, ""},
           {"bin/", AE_IFDIR, 0755, ""},
           {"bin/run.sh", AE_IFREG, 0755, ""},
           {"empty/", AE_IFDIR, 0750, ""},
           {"link-to-file", AE_IFLNK, 0777, "a.txt"},
           {"dangling", AE_IFLNK, 0777, "../missing/target"},
           {"out-link", AE_IFLNK, 0777, (tmp_ / "outside").string()},
       }) {
    const Entry& e = find(got, w.name);
    EXPECT_EQ(e.type, w.type) << w.name;
    EXPECT_EQ(e.perm, w.perm) << w.name;
    EXPECT_EQ(e.link, w.link) << w.name;
    // Only regular files get a size in their header.
    if (w.type != AE_IFREG) {
      EXPECT_EQ(e.size, 0) << w.name;
    }
  }
  EXPECT_EQ(find(got, "a.txt").data, "hello\n");
  EXPECT_EQ(find(got, "bin/run.sh").data, "#!/bin/sh\necho hi\n");
  EXPECT_EQ(find(got, kLongName).data, "long\n");
  EXPECT_EQ(find(got, "name with spaces.txt").size, 0);
  const Entry& big = find(got, "big.bin");
  EXPECT_EQ(big.size, (3 << 20) + 17);
  EXPECT_TRUE(big.data == randomBytes((3 << 20) + 17)) << "big.bin content differs";
}

// Runs a shell command and returns its standard output. *status is pclose's wait status, so 0
// means it exited with 0.
std::string run(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// Checks that GNU tar, an independent reader, lists the same names in the same order, with modes,
// link targets and owner names.
TEST_F(TarGzDirTest, GnuTarReadsTheArchive) {
  buildFixture(tmp_, root_);
  fs::path file = tmp_ / "out.tar.gz";
  std::ofstream(file, std::ios::binary) << packed(root_.string());

  int status = 0;
  // Any warning (trailing garbage after the gzip stream, an unknown header)
  // shows on the merged stream and fails the exit status.
  std::string names = run("tar --quoting-style=literal -tzf " + file.string() + " 2>&1", &status);
  EXPECT_EQ(status, 0) << names;
  EXPECT_EQ(names, ".hidden\na.txt\nbig.bin\nbin/\nbin/run.sh\ndangling\ndeep/\n" + kLongName +
                       "\nempty/\nlink-to-file\nname with spaces.txt\nout-link\nx/\nx/f\nx-y\nx.z\n"
                       "\xc3\xbcnic\xc3\xb6"
                       "de-\xe6\x97\xa5\xe6\x9c\xac.txt\n");

  std::string listing = run("tar -tzvf " + file.string() + " 2>&1", &status);
  EXPECT_EQ(status, 0) << listing;
  EXPECT_THAT(listing, HasSubstr("-rwxr-xr-x"));
  EXPECT_THAT(listing, HasSubstr(" link-to-file -> a.txt\n"));
  EXPECT_THAT(listing, HasSubstr(" dangling -> ../missing/target\n"));
  // The "empty" directory, made with mode 0750.
  EXPECT_THAT(listing, HasSubstr("drwxr-x--- "));
  // Owner names resolve for the user running the test.
  EXPECT_THAT(listing, HasSubstr(std::string(getpwuid(getuid())->pw_name) + "/"));
}

// Every shape of stream the compressor cuts differently reads back through
// GNU tar and gzip as one gzip member holding exactly the tree.
TEST_F(TarGzDirTest, GnuToolsReadBackEveryShape) {
  // A single small file's tar stream: its header, its data and the two end records.
  const size_t exactData = 2 * kGzipBlockSize - 3 * 512;
  struct Case {
    std::string name;
    std::function<void(const fs::path& root)> build;
    // The empty tree's tar stream is only the two 512-byte end records, 1024 bytes, because the
    // writer asks for no padding of the last block. exactData is 2 × 262144 − 1536 = 522752,
    // itself a multiple of 512, so header, data and end records come to exactly 524288 bytes.
    int64_t tarSize;  // the uncompressed size gzip -l must report; 0: not known here
  } cases[] = {
      {"small tree", [&](const fs::path& root) { buildFixture(tmp_, root); }, 0},
      {"empty tree", [](const fs::path&) {}, 1024},
      {"one large incompressible file",
       [](const fs::path& root) {
         // 9 MiB + 3 incompressible bytes cut across more than 36 gzip blocks, each of which must
         // still join correctly.
         std::ofstream(root / "noise.bin", std::ios::binary) << randomBytes((9 << 20) + 3);
       },
       0},
      {"tar stream an exact multiple of the block size",
       [&](const fs::path& root) {
         std::ofstream(root / "f", std::ios::binary) << std::string(exactData, 'a');
       },
       static_cast<int64_t>(2 * kGzipBlockSize)},
  };
  // Each case gets its own tree, archive file and extraction directory, numbered by i.
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path root = tmp_ / ("case" + std::to_string(i));
    fs::path file = tmp_ / ("case" + std::to_string(i) + ".tar.gz");
    fs::path back = tmp_ / ("back" + std::to_string(i++));
    fs::create_directory(root);
    fs::create_directory(back);
    c.build(root);
    std::ofstream(file, std::ios::binary) << packed(root.string());

    int status = 0;
    // gzip -t prints nothing and exits 0 only when the whole member checks out.
    EXPECT_EQ(run("gzip -t " + file.string() + " 2>&1", &status), "");
    EXPECT_EQ(status, 0);
    // gzip -l reads the length trailer; it must match what inflating gives.
    std::string listed = run("gzip -l " + file.string() + " | awk 'NR == 2 { print $2 }'", &status);
    std::string inflated = run("gzip -dc " + file.string() + " | wc -c", &status);
    EXPECT_EQ(std::stoll(listed), std::stoll(inflated));
    if (c.tarSize != 0) {
      EXPECT_EQ(std::stoll(listed), c.tarSize);
    }
    // Standard output is discarded, so anything left on the merged stream is a warning.
    std::string listing = run("tar -tzvf " + file.string() + " 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(listing, "");  // no warning on standard error

    // Extracted, the tree is the same entry by entry: names, kinds, modes,
    // sizes, link targets, then every file's bytes.
    EXPECT_EQ(run("tar -xzf " + file.string() + " -C " + back.string() + " 2>&1", &status), "");
    EXPECT_EQ(status, 0);
    auto entries = [&](const fs::path& dir) {
      int st = 0;
      // Files are listed by path, mode and size; everything else by path, kind letter, mode and
      // link target. Sorting makes the two listings comparable line by line.
      return run("cd " + dir.string() +
                     " && { find . -type f -printf '%P %m %s\\n'; "
                     "find . -mindepth 1 ! -type f -printf '%P %y %m %l\\n'; } | sort",
                 &st);
    };
    EXPECT_EQ(entries(back), entries(root));
    // --no-dereference compares links as links, so out-link is not followed into outside.
    EXPECT_EQ(run("diff -r --no-dereference " + root.string() + " " + back.string() + " 2>&1",
                  &status),
              "");
    EXPECT_EQ(status, 0);
  }
}

TEST_F(TarGzDirTest, NameThatIsNotUtf8KeepsItsBytes) {
  // The name's bytes are not valid UTF-8; the writer marks it binary, and it must come back byte
  // for byte.
  write("caf\xe9.txt", "latin-1 name");
  std::vector<Entry> got = readArchive(packed(root_.string()));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "caf\xe9.txt");
  EXPECT_EQ(got[0].data, "latin-1 name");
}

// An empty tree still gives one gzip member holding a valid tar stream with no entries.
TEST_F(TarGzDirTest, EmptyDirectoryGivesValidEmptyArchive) {
  std::string bytes = packed(root_.string());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1f);  // gzip magic
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8b);
  EXPECT_TRUE(readArchive(bytes).empty());

  fs::path file = tmp_ / "empty.tar.gz";
  std::ofstream(file, std::ios::binary) << bytes;
  int status = 0;
  EXPECT_EQ(run("tar -tzf " + file.string() + " 2>&1", &status), "");
  EXPECT_EQ(status, 0);
}

// Both forms must give names relative to the tree. joinPath does not double a trailing slash, and
// the root alone is followed when it is a link.
TEST_F(TarGzDirTest, RootGivenWithTrailingSlashOrAsLink) {
  write("d/f", "x");
  fs::create_directory(root_ / "e");
  ASSERT_EQ(::symlink(root_.c_str(), (tmp_ / "via-link").c_str()), 0);
  for (const std::string& dir : {root_.string() + "/", (tmp_ / "via-link").string()}) {
    EXPECT_THAT(names(readArchive(packed(dir))), ElementsAre("d/", "d/f", "e/")) << dir;
  }
}

TEST_F(TarGzDirTest, NamedPipeIsRefusedWithoutOpeningIt) {
  write("a.txt", "a");
  // The pipe sorts after a.txt, so a.txt is written first and the refusal comes mid-walk.
  ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0644), 0);
  // Nobody writes the pipe: opening it for reading would block forever.
  try {
    TarGzDir(root_.string());
    FAIL() << "no error";
  } catch (const Error& e) {
    // packTree wraps the walk's error with "archiving <dir>: " and keeps the original as the
    // cause.
    EXPECT_EQ(e.message(), "archiving " + root_.string() + ": " + root_.string() +
                               "/pipe: is a named pipe; only regular files, directories and "
                               "symbolic links can be packed");
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_THAT(e.cause()->message(), HasSubstr("/pipe: is a named pipe"));
  }
}

// The root is opened with O_DIRECTORY, so a regular file fails with "not a directory" rather than
// being packed.
TEST_F(TarGzDirTest, MissingOrNonDirectoryRootFails) {
  std::string missing = (tmp_ / "nope").string();
  write("file.txt", "x");
  std::string file = (root_ / "file.txt").string();
  struct Case {
    std::string dir;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {missing, "archiving " + missing + ": open " + missing + ": no such file or directory"},
           {file, "archiving " + file + ": open " + file + ": not a directory"},
       }) {
    try {
      TarGzDir(c.dir);
      ADD_FAILURE() << "no error for " << c.dir;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
      ASSERT_NE(e.cause(), nullptr);
    }
  }
}

TEST_F(TarGzDirTest, UnreadableFileFails) {
  // Mode 0000 only stops users other than root, so the test cannot run as root.
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  write("secret", "x", 0000);
  try {
    TarGzDir(root_.string());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "archiving " + root_.string() + ": open " + root_.string() +
                               "/secret: permission denied");
  }
}

// The vetted walk: what another local user could have planted is refused by
// name, and nothing else about the archive changes.
TEST_F(TarGzDirTest, VettedWalkRefusesWhatAnotherUserCouldHavePlanted) {
  // Changing a file's owner needs root. Without it, only the write-bit cases run.
  const bool root = geteuid() == 0;
  // Only the number matters here: a uid that is neither the caller's nor root's.
  const uid_t other = 65534;
  struct Case {
    std::string name;
    bool needsRoot;
    std::function<void(const fs::path&)> plant;
    std::string refused;  // relative to the tree; "" is the tree itself
    std::string why;
  };
  // Each case gives the path the refusal must name, relative to the tree, and the start of the
  // reason.
  std::vector<Case> cases = {
      {"a directory others may write, holding a file", false,
       [](const fs::path& t) {
         fs::create_directories(t / "tools");
         std::ofstream(t / "tools" / "evil.py") << "import os\n";
         ASSERT_EQ(chmod((t / "tools").c_str(), 0777), 0);
       },
       "/tools", " is writable by group or others"},
      {"the tree itself writable by its group", false,
       [](const fs::path& t) { ASSERT_EQ(chmod(t.c_str(), 0775), 0); }, "",
       " is writable by group or others"},
      {"a file owned by another user", true,
       [&](const fs::path& t) {
         fs::create_directories(t / "tools");
         std::ofstream(t / "tools" / "evil.py") << "import os\n";
         ASSERT_EQ(lchown((t / "tools" / "evil.py").c_str(), other, other), 0);
       },
       "/tools/evil.py", " is owned by another user (uid 65534)"},
      {"a link owned by another user", true,
       [&](const fs::path& t) {
         ASSERT_EQ(::symlink("agent.py", (t / "alias.py").c_str()), 0);
         ASSERT_EQ(lchown((t / "alias.py").c_str(), other, other), 0);
       },
       "/alias.py", " is owned by another user (uid 65534)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Skipped cases do not use up a number, so the case directories stay consecutive.
    if (c.needsRoot && !root) continue;  // only root can give a file away
    fs::path t = tmp_ / ("case" + std::to_string(n++));
    fs::create_directories(t);
    // Each tree starts at 0755, whatever the umask, so only what plant() changes can be refused.
    ASSERT_EQ(chmod(t.c_str(), 0755), 0);
    std::ofstream(t / "agent.py") << "root_agent = None\n";
    c.plant(t);
    // The plain walk packs the same tree: the refusal is the option's alone.
    EXPECT_NO_THROW(TarGzDir(t.string())) << c.name;
    try {
      TarGzDir(t.string(), PackOptions{.onlyOwner = getuid()});
      ADD_FAILURE() << "no error: " << c.name;
    } catch (const Error& e) {
      EXPECT_THAT(e.message(), testing::StartsWith("archiving " + t.string() + ": " + t.string() +
                                                   c.refused + c.why))
          << c.name;
    }
  }

  // A clean tree packs to the same entries as the plain walk.
  write("agent.py", "root_agent = None\n");
  write("tools/t.py", "x\n");
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod((root_ / "tools").c_str(), 0755), 0);
  auto entries = [](const std::vector<Entry>& es) {
    std::vector<std::string> v;
    for (const auto& e : es) v.push_back(e.name + ":" + std::to_string(e.perm) + ":" + e.data);
    return v;
  };
  // Vetting changes nothing in a tree that passes: names, modes and data match the plain walk.
  EXPECT_EQ(entries(readArchive(contents(TarGzDir(root_.string(), PackOptions{.onlyOwner = getuid()})))),
            entries(readArchive(packed(root_.string()))));
}

// A checkout made under umask 002 (directories 0775, files 0664) is packed when
// its group is the caller's private group and refused when the group is
// shared; a file anyone may write is refused whatever the group.
TEST_F(TarGzDirTest, VettedWalkJudgesGroupAndOthersWriteBitsOfEveryEntry) {
  struct stat rootSt {};
  ASSERT_EQ(stat(root_.c_str(), &rootSt), 0);
  // The tree's group is the one judged private or shared, so the test does not depend on the
  // caller's primary group.
  const gid_t g = rootSt.st_gid;  // the tree's group, whatever the caller's is
  const std::string t = root_.string();
  // Simulates a checkout under umask 002. The root is vetted before its entries are walked, so any
  // refusal names the tree itself, and that is what sharedTail expects.
  auto umask002 = [&] {
    write("agent.py", "root_agent = None\n", 0664);
    write("tools/t.py", "x\n", 0664);
    ASSERT_EQ(::symlink("agent.py", (root_ / "alias.py").c_str()), 0);
    ASSERT_EQ(chmod(t.c_str(), 0775), 0);
    ASSERT_EQ(chmod((root_ / "tools").c_str(), 0775), 0);
  };
  // The root is 0755 here, so only agent.py's own mode can be refused.
  auto private0755 = [&](mode_t agentMode) {
    write("agent.py", "root_agent = None\n", agentMode);
    ASSERT_EQ(chmod(t.c_str(), 0755), 0);
  };
  const std::string sharedTail =
      " is not yours alone), so someone else could have put files in it: check what it holds, "
      "then run chmod go-w " +
      t;
  struct Case {
    std::string name;
    std::function<void()> make;
    std::optional<gid_t> privateGroup;
    testing::Matcher<std::string> error;  // of the refusal; empty: packed
  };
  // With g + 1 as the private group, the tree's group g counts as shared, so it fails like having
  // no private group at all.
  std::vector<Case> cases = {
      {"umask 002, the private group", umask002, g, testing::IsEmpty()},
      {"umask 002, no private group", umask002, std::nullopt,
       AllOf(testing::StartsWith("archiving " + t + ": " + t +
                                 " is writable by group or others (its group "),
             testing::EndsWith(sharedTail))},
      {"umask 002, another private group", umask002, g + 1, testing::EndsWith(sharedTail)},
      {"a file anyone may write", [&] { private0755(0666); }, g,
       testing::Eq("archiving " + t + ": " + t +
                   "/agent.py is writable by group or others (any user can write to it), so "
                   "someone else could have changed it: check it, then run chmod go-w " +
                   t + "/agent.py")},
      {"a file its shared group may write", [&] { private0755(0664); }, std::nullopt,
       testing::StartsWith("archiving " + t + ": " + t +
                           "/agent.py is writable by group or others (its group ")},
  };
  for (const Case& c : cases) {
    // Every case starts from an empty root.
    fs::remove_all(root_);
    fs::create_directory(root_);
    c.make();
    PackOptions vetted{.onlyOwner = getuid(), .privateGroup = c.privateGroup};
    std::string error;
    std::vector<std::string> got;
    try {
      // An empty error means the tree was packed; its names must then match the plain walk's.
      got = names(readArchive(contents(TarGzDir(t, vetted))));
    } catch (const Error& e) {
      error = e.message();
    }
    EXPECT_THAT(error, c.error) << c.name;
    if (error.empty()) {
      EXPECT_EQ(got, names(readArchive(packed(t)))) << c.name;
    }
  }
}

// The opened directory is packed, not whatever its path names by then.
TEST_F(TarGzDirTest, OpenedDirectoryIsPackedAfterItsPathWasSwapped) {
  write("agent.py", "mine\n");
  write("tools/t.py", "t\n");
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod((root_ / "tools").c_str(), 0755), 0);
  // The descriptor is opened before the swap, so it keeps naming the original directory after the
  // rename.
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  fs::rename(root_, tmp_ / "moved-away");
  // write() makes root_ again at the old path, now holding planted files that must not appear.
  write("agent.py", "planted\n");
  write("evil.py", "planted\n");

  PackOptions opened{.dirFd = fd, .onlyOwner = getuid()};
  // The packer reopens the directory through ".", so its reading position and its closing stay its
  // own, and a second pack from the same descriptor sees everything again.
  for (int pass = 0; pass < 2; pass++) {  // the caller's descriptor stays usable
    std::vector<Entry> got = readArchive(contents(TarGzDir(root_.string(), opened)));
    EXPECT_THAT(names(got), ElementsAre("agent.py", "tools/", "tools/t.py")) << pass;
    EXPECT_EQ(find(got, "agent.py").data, "mine\n");
  }
  ::close(fd);
}

}  // namespace
}  // namespace quorvel::archive
