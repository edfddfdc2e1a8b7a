/*
 * Checks SHA-256, SHA-1 and git blob ids, computed from buffers, in pieces and from files. Short
 * inputs are compared with fixed values, larger ones with what sha256sum, sha1sum and git print
 * for the same file, so these programs must be installed. File hashing is also checked for a
 * requested stop and for a missing file.
 */
#include "platform/crypto/Digest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/DomainError.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace platform::crypto;

// The tools print the hash first, followed by a space and the file name or, from git, by a
// newline. Text with neither comes back whole, since substr takes npos as the rest.
std::string firstWord(const std::string& text) { return text.substr(0, text.find_first_of(" \n")); }

TEST(DigestTest, KnownVectorsOfBuffers) {
  struct Case {
    std::string input;
    std::string sha256;
    std::string sha1;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256Hex(c.input), c.sha256) << c.input;
    EXPECT_EQ(sha1Hex(c.input), c.sha1) << c.input;
  }
}

TEST(DigestTest, IncrementalUpdatesEqualOneShot) {
  Digest digest(Algorithm::sha256);
  digest.update("ab");
  digest.update("c");
  EXPECT_EQ(digest.finalizeHex(), sha256Hex("abc"));
  // A finished digest takes no more input: a late update throws rather than starting a new hash.
  EXPECT_THROW(digest.update("x"), std::logic_error);
}

TEST(DigestTest, FilesLargerThanOneChunkMatchTheCommandLineTools) {
  testsupport::TempDir dir;
  std::string content;
  // Two full chunks and a shorter rest make the file hash carry its state over chunk borders and
  // end on a partial read.
  content.reserve(fileChunkSize * 2 + 12345);
  // As 131 and the prime 251 share no factor, the values go through all 251 residues before
  // repeating: 0, 131, 11, 142 and so on.
  for (size_t i = 0; content.size() < fileChunkSize * 2 + 12345; ++i) content += static_cast<char>((i * 131) % 251);
  const auto file = dir.write("big.bin", content);

  const auto sha256 = testsupport::runProcess({"sha256sum", file.string()});
  ASSERT_EQ(sha256.exitStatus, 0);
  EXPECT_EQ(sha256OfFile(file), firstWord(sha256.standardOutput));
  const auto sha1 = testsupport::runProcess({"sha1sum", file.string()});
  ASSERT_EQ(sha1.exitStatus, 0);
  EXPECT_EQ(sha1OfFile(file), firstWord(sha1.standardOutput));
  EXPECT_EQ(sha256OfFile(file), sha256Hex(content));
}

TEST(DigestTest, GitBlobIdsMatchGitHashObject) {
  testsupport::TempDir dir;
  for (const std::string& content : {std::string(), std::string("hello\n"), std::string(3'000'000, 'z')}) {
    const auto file = dir.write("blob.txt", content);
    const auto git = testsupport::runProcess({"git", "hash-object", file.string()});
    ASSERT_EQ(git.exitStatus, 0) << git.standardError;
    EXPECT_EQ(gitBlobSHA1OfFile(file), firstWord(git.standardOutput)) << content.size();
    EXPECT_EQ(gitBlobSHA1(content), firstWord(git.standardOutput)) << content.size();
  }
  // The header holds the content's length in decimal and ends in a zero byte, 7 bytes in all here.
  // The explicit 7 keeps that last byte, which a conversion from a plain literal would drop.
  EXPECT_EQ(gitBlobHeader(6), std::string("blob 6\0", 7));
}

TEST(DigestTest, HashingAFileStopsWhenAsked) {
  testsupport::TempDir dir;
  const auto file = dir.write("big.bin", std::string(3 * fileChunkSize + 5, 'x'));
  std::stop_source stop;
  // Requested before hashing begins, the stop does not depend on how fast the file is read.
  stop.request_stop();
  Digest digest(Algorithm::sha256);
  EXPECT_THROW(digest.updateFromFile(file, stop.get_token()), platform::CancellationError);
  Digest whole(Algorithm::sha256);
  // Nothing requests a stop on this source, so the file is hashed to its end.
  whole.updateFromFile(file, std::stop_source().get_token());
  EXPECT_EQ(whole.finalizeHex(), sha256Hex(std::string(3 * fileChunkSize + 5, 'x')));
}

TEST(DigestTest, MissingFileReportsNoSuchFile) {
  testsupport::TempDir dir;
  try {
    sha256OfFile(dir / "absent.bin");
    FAIL() << "expected an error";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
}

}  // namespace
