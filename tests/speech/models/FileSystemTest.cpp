#include "speech/models/FileSystem.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using vocastrand::models::readFileIfPresent;
using vocastrand::models::readWholeFile;

// Bytes of every value, so that a misplaced block shows.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

TEST(FileSystemReadTest, AFileIsReadWholeWhateverItsSize) {
  testsupport::TempDir dir("file-read");
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{65536},
                                 std::size_t{65537}, std::size_t{3 * 1024 * 1024 + 5}}) {
    const std::string contents = patterned(size);
    const fs::path file = dir.write("file-" + std::to_string(size), contents);
    EXPECT_EQ(readWholeFile(file), contents) << size;
    EXPECT_EQ(readFileIfPresent(file), contents) << size;
  }
}

// A pipe has no size to read ahead of time; what its writer sends in several pieces is read whole.
TEST(FileSystemReadTest, AFileWithoutASizeIsReadToItsEnd) {
  testsupport::TempDir dir("file-read");
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string contents = patterned(200 * 1024);
  std::thread writer([&] { dir.write("fifo", contents); });
  const std::string read = readWholeFile(fifo);
  writer.join();
  EXPECT_EQ(read, contents);
  // A file that says it is empty while it has contents (as /proc's do) is read too.
  EXPECT_NE(readWholeFile("/proc/self/status").find("VmRSS"), std::string::npos);
}

TEST(FileSystemReadTest, WhatCannotBeReadSaysWhy) {
  testsupport::TempDir dir("file-read");
  const struct {
    fs::path path;
    std::errc error;
  } cases[] = {{dir.path() / "missing", std::errc::no_such_file_or_directory},
               {dir.path(), std::errc::is_a_directory}};
  for (const auto& c : cases) {
    try {
      readWholeFile(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.code(), std::make_error_code(c.error)) << c.path;
      EXPECT_EQ(error.path1(), c.path);
    }
    EXPECT_EQ(readFileIfPresent(c.path), std::nullopt) << c.path;
  }
}

}  // namespace
