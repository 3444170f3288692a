/*
 * Tests AtomicFile end to end in a directory made for this process: an uncommitted write leaves
 * the old target and no temporary file, a commit replaces the content, the mode is 0600 without
 * Options.mode and the target's own bits with replacingOptions, and a failed open names the target
 * or the temporary path by errorsNameTarget.
 */
#include "base/atomic_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names come in readdir order, so comparing to a vector is exact only while a single entry is
// expected.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  return out;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(AtomicFile, ReplacesOnlyOnCommitAndLeavesNoTemporaryFile) {
  // The process id keeps runs of different processes out of each other's directories.
  std::string dir = testing::TempDir() + "/atomic-" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0700);
  std::string target = dir + "/state";
  // The old file is 0640, so a later 0600 shows the commit did not copy its bits.
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0640);
  {
    AtomicFile file({.target = target, .tempTemplate = dir + "/.state.tmp-XXXXXX"});
    file.stream() << "never";
  }  // not committed: the target is as it was, the temporary file gone
  EXPECT_EQ(slurp(target), "old");
  // Only "state" remains, so the destructor's discard removed the temporary file.
  EXPECT_EQ(entries(dir), std::vector<std::string>{"state"});

  {
    AtomicFile file({.target = target, .tempTemplate = dir + "/.state.tmp-XXXXXX"});
    file.stream() << "new";
    file.commit();
  }
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(modeOf(target), 0600u);  // no mode given: the temporary file's own
  EXPECT_EQ(entries(dir), std::vector<std::string>{"state"});

  // The replacing form keeps the target's bits and names the target in errors.
  ::chmod(target.c_str(), 0640);
  {
    // The target is a regular file of the caller's, so lstat passes and its 0640 is kept.
    AtomicFile file(replacingOptions(target, nullptr));
    file.stream() << "replaced";
    file.commit();
  }
  EXPECT_EQ(slurp(target), "replaced");
  EXPECT_EQ(modeOf(target), 0640u);
  try {
    // The parent directory is missing, so mkostemp fails in the constructor, and errorsNameTarget
    // makes the message name the target.
    AtomicFile file(replacingOptions(dir + "/missing/x", nullptr));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "open " + dir + "/missing/x: No such file or directory");
  }
  try {
    AtomicFile file({.target = dir + "/missing/x", .tempTemplate = dir + "/missing/.x-XXXXXX"});
    FAIL() << "no error";
  } catch (const Error& e) {
    // Without errorsNameTarget the temporary path is named; only its prefix is checked because the
    // part after ".x-" is not fixed.
    EXPECT_EQ(e.message().rfind("open " + dir + "/missing/.x-", 0), 0u) << e.message();
  }
}

}  // namespace
}  // namespace quorvel
