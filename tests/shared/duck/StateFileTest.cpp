#include "shared/duck/StateFile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/TempDir.hpp"

namespace fs = std::filesystem;
using corvane::duck::readStateFile;
using corvane::duck::readStateFileTail;

namespace {

// Whatever stands at a state file's name, a reader returns at once with what a regular file of
// bounded size holds, and with nothing for anything else.
TEST(StateFileTest, OnlyRegularFilesWithinTheLimitAreRead) {
  testsupport::TempDir dir;
  const auto path = [&](const char* name) { return (dir / name).string(); };
  dir.write("config", "SPEED=1.5\n");
  dir.write("empty", "");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);  // no writer: a blocking open would wait for ever
  fs::create_symlink(dir / "config", dir / "link");
  fs::create_symlink("/dev/zero", dir / "zero");  // endless
  {
    // A sparse file past the limit: taking it whole would take the limit's bytes and more.
    dir.write("huge", "");
    ASSERT_EQ(::truncate(path("huge").c_str(), 1LL << 30), 0);
  }
  dir.write("limit", std::string(64, 'x'));

  const struct {
    const char* name;
    std::optional<std::string> content;
  } cases[] = {
      {"config", "SPEED=1.5\n"}, {"empty", ""},         {"link", "SPEED=1.5\n"}, {"missing", std::nullopt},
      {"folder", std::nullopt},  {"fifo", std::nullopt}, {"zero", std::nullopt},  {"huge", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readStateFile(path(c.name)), c.content) << c.name;

  EXPECT_EQ(readStateFile(path("limit"), 64), std::string(64, 'x'));
  EXPECT_EQ(readStateFile(path("limit"), 63), std::nullopt);
}

TEST(StateFileTest, TheTailIsTheLastBytesOfARegularFile) {
  testsupport::TempDir dir;
  dir.write("history", "first\nsecond\nthird\n");
  const auto whole = readStateFileTail((dir / "history").string(), 100);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->bytes, "first\nsecond\nthird\n");
  EXPECT_EQ(whole->start, 0u);

  const auto end = readStateFileTail((dir / "history").string(), 8);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->bytes, "d\nthird\n");
  EXPECT_EQ(end->start, 11u);

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(readStateFileTail((dir / "fifo").string(), 8));
  EXPECT_FALSE(readStateFileTail("/dev/zero", 8));
  EXPECT_FALSE(readStateFileTail((dir / "missing").string(), 8));

  dir.write("huge", "");
  ASSERT_EQ(::truncate((dir / "huge").c_str(), 1LL << 30), 0);
  const auto sparse = readStateFileTail((dir / "huge").string(), 16);
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->bytes, std::string(16, '\0'));
  EXPECT_EQ(sparse->start, (1ULL << 30) - 16);
}

}  // namespace
