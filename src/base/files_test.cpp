// Reading whole files and descriptors.
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorvel {
namespace {

TEST(Files, ReadsAllOfARegularFileIntoRoomMadeOnce) {
  char path[] = "/tmp/quorvel-files-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string content(3 << 20, 'x');
  content[12345] = '\0';
  content.back() = '\n';
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);

  std::string got = readFile(path);
  EXPECT_TRUE(got == content);
  EXPECT_EQ(got.capacity(), content.size());  // never grew

  // From a descriptor already part-way through: the rest only.
  fd = ::open(path, O_RDONLY);
  ASSERT_EQ(::lseek(fd, 100, SEEK_SET), 100);
  got = readAll(fd);
  ::close(fd);
  EXPECT_TRUE(got == content.substr(100));
  ::unlink(path);

  EXPECT_THROW(readFile(std::string(path) + "-missing"), std::exception);
}

}  // namespace
}  // namespace quorvel
