#include "player/InputRead.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "tests/support/TempDir.hpp"

namespace corvane::player {
namespace {

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

// A regular file is all there: it is read whole (its 300 KiB in one call, not 64 KiB at a time),
// or in reads of the longest length asked for, in order, then the end.
TEST(InputReadTest, AFileIsReadWholeOrInReadsOfTheLongestLength) {
  testsupport::TempDir folder("input-read");
  const std::string bytes = pattern(300 * 1024);
  const auto path = folder.write("speech.raw", bytes);
  struct Case {
    std::size_t longest;
    std::vector<std::size_t> reads;
  };
  for (const Case& c : {Case{longestRead, {300 * 1024}}, Case{100 * 1024, {100 * 1024, 100 * 1024, 100 * 1024}},
                        Case{70 * 1024, {70 * 1024, 70 * 1024, 70 * 1024, 70 * 1024, 20 * 1024}}}) {
    SCOPED_TRACE(c.longest);
    const int input = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    std::vector<char> chunk;
    std::string read;
    for (const std::size_t expected : c.reads) {
      const std::size_t n = readAvailable(input, chunk, c.longest);
      EXPECT_EQ(n, expected);
      read.append(chunk.data(), n);
    }
    EXPECT_EQ(readAvailable(input, chunk, c.longest), 0u) << "the end of the file";
    EXPECT_EQ(read, bytes);
    ::close(input);
  }
}

// A pipe gives what it holds now without waiting for more while its writer stays open, and its
// end once the writer closes.
TEST(InputReadTest, APipeGivesWhatItHoldsNowThenItsEnd) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 256 * 1024), 256 * 1024);  // room for more than one first read
  const std::string first = pattern(10), second = pattern(100 * 1024);
  std::vector<char> chunk;
  ASSERT_EQ(::write(ends[1], first.data(), first.size()), ssize_t(first.size()));
  ASSERT_EQ(readAvailable(ends[0], chunk), first.size());
  EXPECT_EQ(std::string(chunk.data(), first.size()), first);
  // Written in two parts before the read, more than the first read takes: all of it, one call.
  ASSERT_EQ(::write(ends[1], second.data(), 1000), 1000);
  ASSERT_EQ(::write(ends[1], second.data() + 1000, second.size() - 1000), ssize_t(second.size() - 1000));
  ASSERT_EQ(readAvailable(ends[0], chunk), second.size());
  EXPECT_EQ(std::string(chunk.data(), second.size()), second);
  ::close(ends[1]);
  EXPECT_EQ(readAvailable(ends[0], chunk), 0u);
  ::close(ends[0]);
}

TEST(InputReadTest, AnInputThatCannotBeReadThrows) {
  testsupport::TempDir folder("input-read-folder");
  const int input = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  std::vector<char> chunk;
  try {
    readAvailable(input, chunk);
    ADD_FAILURE() << "a folder was read";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EISDIR);
  }
  ::close(input);
}

}  // namespace
}  // namespace corvane::player
