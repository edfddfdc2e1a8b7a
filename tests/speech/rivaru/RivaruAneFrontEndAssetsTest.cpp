// The Mandarin and Japanese front-end files of the resource downloader, against the fake hub.

#include <gtest/gtest.h>

#include <fstream>

#include "speech/models/AssetDownloader.hpp"
#include "speech/rivaru/RivaruAneResourceDownloader.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
namespace downloader = vocastrand::rivaru::RivaruAneResourceDownloader;
using testsupport::readFile;

const std::string repo = "Orvantide/rivaru-82m-coreml";
const std::string category = "RivaruAneResourceDownloader";
const fs::path debianDictionary = "/var/lib/mecab/dic/ipadic-utf8";

// Parent folders come first because ofstream does not create them. The temporary stream closes at
// the end of its statement, so the content is written before the next call reads it.
void writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Writes the value lowest byte first whatever the host order: 102 becomes 0x66, 0, 0, 0. The
// string must already reach offset + 3, as nothing here grows it.
void put32(std::string& data, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) data[offset + i] = static_cast<char>(value >> (8 * i));
}

// The smallest files that pass the dictionary checks.
std::string tinyDictionary(char fill) {
  // The sizes at 24, 28 and 32 add up to 8 + 16 + 4 = 28, and 72 more bytes make the 100 that the
  // header implies, so changing one means changing the length too. The fill letter stays in the
  // bytes left unset, which keeps sys.dic and unk.dic distinguishable.
  std::string data(100, fill);
  put32(data, 4, 102);
  for (std::size_t offset : {12, 16, 20}) put32(data, offset, 1);
  put32(data, 24, 8);
  put32(data, 28, 16);
  put32(data, 32, 4);
  return data;
}
std::string tinyCategories() {
  std::string data(262176, '\0');
  put32(data, 0, 1);
  return data;
}
// The explicit length is needed because a plain C string would end at the first zero byte, after
// one character.
std::string tinyMatrix() { return std::string("\x01\0\x01\0\x05\0", 6); }

// Gives each test a fake hub serving the Mandarin and Japanese files, a temporary cache folder and
// a captured log. The downloader reaches the hub through REGISTRY_URL, so a test prepares disk
// content or a fault, calls one of the ensure functions, then compares the returned folder, the
// requests, the files and the log.
class FrontEndAssetsTest : public ::testing::Test {
 protected:
  FrontEndAssetsTest() : registry("REGISTRY_URL", hub.baseURL().c_str()) {
    // Sizes 3000 and 2100 both log as 2 KB, since the log drops the remainder of a division by
    // 1024.
    hub.addFile(repo, "ANE-zh/assets/pinyin_phrases.bin", std::string(3000, 'p'));
    hub.addFile(repo, "ANE-zh/assets/pinyin_single.bin", std::string(2100, 's'));
    hub.addFile(repo, "ANE-zh/assets/jieba_hmm_start.bin", "start");
    hub.addFile(repo, "ANE-zh/assets/jieba_hmm_trans.bin", "trans");
    hub.addFile(repo, "ANE-zh/assets/jieba_hmm_emit.bin", "emit");
    hub.addFile(repo, "ANE-zh/g2pw/vocab.txt", "[PAD]\n");
    hub.addFile(repo, "ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "\xe8\xa1\x8c\thang2\n");
    hub.addFile(repo, "ANE-ja/assets/sys.dic", tinyDictionary('s'));
    hub.addFile(repo, "ANE-ja/assets/unk.dic", tinyDictionary('u'));
    hub.addFile(repo, "ANE-ja/assets/char.bin", tinyCategories());
    hub.addFile(repo, "ANE-ja/assets/matrix.bin", tinyMatrix());
    hub.addFile(repo, "ANE-ja/assets/ja_words.txt", "\xe6\x97\xa5\xe6\x9c\xac\n");
  }

  fs::path repoDirectory() const { return dir.path() / "Models" / "rivaru-82m-coreml" / "ANE-zh"; }
  fs::path g2p() const { return repoDirectory() / "g2p"; }
  fs::path g2pw() const { return repoDirectory() / "g2pw"; }
  // Drops everything through "/main/", six characters, leaving the paths inside the repository in
  // request order.
  std::vector<std::string> fetchedPaths() const {
    std::vector<std::string> paths;
    for (const auto& request : hub.requests()) paths.push_back(request.path.substr(request.path.find("/main/") + 6));
    return paths;
  }
  void setFault(const std::string& path, int status) {
    hub.setFaults("{\"" + hub.resolvePath(repo, path) + "\": [{\"status\": " + std::to_string(status) + "}]}");
  }

  // hub must be declared before registry: members are initialised in declaration order, and the
  // constructor reads hub.baseURL() to set the variable.
  testsupport::FakeHub hub;
  testsupport::TempDir dir;
  testsupport::ScopedEnv registry;
  testsupport::RecordingLog log;
};

TEST_F(FrontEndAssetsTest, PinyinDictionariesAreFetchedInOrderOnce) {
  // The callback is accepted, but these two downloads report no progress to it.
  bool progressCalled = false;
  EXPECT_EQ(downloader::ensureMandarinG2P(repoDirectory(), [&](const auto&) { progressCalled = true; }), g2p());
  EXPECT_EQ(fetchedPaths(), (std::vector<std::string>{"ANE-zh/assets/pinyin_phrases.bin", "ANE-zh/assets/pinyin_single.bin"}));
  EXPECT_EQ(readFile(g2p() / "pinyin_single.bin"), std::string(2100, 's'));
  EXPECT_FALSE(progressCalled);
  EXPECT_EQ(log.messages(category),
            (std::vector<std::string>{
                "Downloading Mandarin G2P asset 'pinyin_phrases.bin' from Orvantide/rivaru-82m-coreml/ANE-zh/assets/...",
                "Fetching Mandarin G2P asset pinyin_phrases.bin from " +
                    hub.resolveURL(repo, "ANE-zh/assets/pinyin_phrases.bin"),
                "Cached pinyin_phrases.bin (2 KB)",
                "Downloading Mandarin G2P asset 'pinyin_single.bin' from Orvantide/rivaru-82m-coreml/ANE-zh/assets/...",
                "Fetching Mandarin G2P asset pinyin_single.bin from " +
                    hub.resolveURL(repo, "ANE-zh/assets/pinyin_single.bin"),
                "Cached pinyin_single.bin (2 KB)"}));

  // Present files, even empty ones, are kept without a request.
  writeFile(g2p() / "pinyin_single.bin", "");
  hub.clearLog();
  EXPECT_EQ(downloader::ensureMandarinG2P(repoDirectory()), g2p());
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(readFile(g2p() / "pinyin_single.bin"), "");
}

TEST_F(FrontEndAssetsTest, AMissingPinyinDictionaryOnTheHubIsThrown) {
  // With the first file already present only the second one is requested, so the 404 falls on it
  // alone.
  writeFile(g2p() / "pinyin_phrases.bin", "kept");
  setFault("ANE-zh/assets/pinyin_single.bin", 404);
  // The error's description, status and text are all checked, so it is caught by hand; ADD_FAILURE
  // covers the case where nothing is thrown.
  try {
    downloader::ensureMandarinG2P(repoDirectory());
    ADD_FAILURE() << "no error";
  } catch (const vocastrand::models::AssetDownloader::Error& error) {
    EXPECT_EQ(error.assetDescription(), "Mandarin G2P asset pinyin_single.bin");
    EXPECT_EQ(error.statusCode(), 404);
    EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading Mandarin G2P asset pinyin_single.bin");
  }
  EXPECT_EQ(readFile(g2p() / "pinyin_phrases.bin"), "kept");
  EXPECT_FALSE(fs::exists(g2p() / "pinyin_single.bin"));
}

TEST_F(FrontEndAssetsTest, JiebaTablesAreOptional) {
  // The fault hits the second of three tables: the call stops there, does not ask for the third,
  // keeps the first, and returns no folder instead of throwing.
  setFault("ANE-zh/assets/jieba_hmm_trans.bin", 503);
  EXPECT_EQ(downloader::ensureMandarinJiebaHmm(repoDirectory()), std::nullopt);
  EXPECT_EQ(fetchedPaths(),
            (std::vector<std::string>{"ANE-zh/assets/jieba_hmm_start.bin", "ANE-zh/assets/jieba_hmm_trans.bin"}));
  EXPECT_EQ(readFile(g2p() / "jieba_hmm_start.bin"), "start");
  EXPECT_EQ(log.messages(category).back(),
            "Jieba HMM asset 'jieba_hmm_trans.bin' unavailable (Unexpected response (status 503) while downloading "
            "jieba HMM asset jieba_hmm_trans.bin); HMM segmentation disabled.");

  // With the fault cleared a later call succeeds, so a failed attempt is not remembered.
  hub.setFaults("");
  EXPECT_EQ(downloader::ensureMandarinJiebaHmm(repoDirectory()), g2p());
  EXPECT_EQ(readFile(g2p() / "jieba_hmm_emit.bin"), "emit");
}

TEST_F(FrontEndAssetsTest, ThePolyphoneModelNeedsItsCompiledBundle) {
  // Both text files are fetched even though the bundle is absent. The bundle itself is not
  // requested from the hub, only looked for on disk, so the result stays empty until something
  // else puts it there.
  EXPECT_EQ(downloader::ensureMandarinG2pw(repoDirectory()), std::nullopt);
  EXPECT_EQ(fetchedPaths(), (std::vector<std::string>{"ANE-zh/g2pw/vocab.txt", "ANE-zh/g2pw/POLYPHONIC_CHARS.txt"}));
  EXPECT_EQ(log.messages(category).back(), "g2pW CoreML bundle missing at " + (g2pw() / "g2pw.mlmodelc").string() +
                                               " — Mandarin G2P will run dict-only");
  hub.clearLog();
  EXPECT_EQ(downloader::ensureMandarinG2pw(repoDirectory()), std::nullopt);
  EXPECT_TRUE(hub.requests().empty());

  // A folder with one tiny file passes, so the bundle's content is not validated at this point.
  writeFile(g2pw() / "g2pw.mlmodelc" / "coremldata.bin", "{}");
  EXPECT_EQ(downloader::ensureMandarinG2pw(repoDirectory()), g2pw());

  fs::remove(g2pw() / "vocab.txt");
  setFault("ANE-zh/g2pw/vocab.txt", 404);
  EXPECT_EQ(downloader::ensureMandarinG2pw(repoDirectory()), std::nullopt);
  EXPECT_EQ(log.messages(category).back(),
            "g2pW asset 'vocab.txt' unavailable (Unexpected response (status 404) while downloading Mandarin g2pW asset "
            "vocab.txt) — Mandarin G2P will run dict-only");
}

TEST_F(FrontEndAssetsTest, AFolderThatCannotBeMadeIsThrownOrLogged) {
  // A plain file where a folder is needed makes creating g2p or g2pw below it fail. Two policies
  // show: the pinyin and Japanese files are required and throw, while the jieba and g2pW files are
  // optional and give nullopt plus a log line. No request is sent, because the folder is made
  // before any download.
  writeFile(repoDirectory(), "a file where the folder should be");
  EXPECT_THROW(downloader::ensureMandarinG2P(repoDirectory()), fs::filesystem_error);
  EXPECT_THROW(downloader::ensureJapaneseG2P(repoDirectory()), fs::filesystem_error);
  EXPECT_EQ(downloader::ensureMandarinJiebaHmm(repoDirectory()), std::nullopt);
  EXPECT_TRUE(log.messages(category).back().starts_with("Could not create jieba HMM cache dir: "));
  EXPECT_EQ(downloader::ensureMandarinG2pw(repoDirectory()), std::nullopt);
  EXPECT_TRUE(log.messages(category).back().starts_with("g2pW assets unavailable (could not create cache dir: "));
  EXPECT_TRUE(log.messages(category).back().ends_with(")"));
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(FrontEndAssetsTest, JapaneseFilesAreValidatedAndRejectedOnesFetchedAgain) {
  const fs::path folder = dir.path() / "ja" / "g2p";
  EXPECT_EQ(downloader::ensureJapaneseG2P(dir.path() / "ja"), folder);
  EXPECT_EQ(fetchedPaths(), (std::vector<std::string>{"ANE-ja/assets/sys.dic", "ANE-ja/assets/unk.dic",
                                                      "ANE-ja/assets/char.bin", "ANE-ja/assets/matrix.bin",
                                                      "ANE-ja/assets/ja_words.txt"}));
  EXPECT_EQ(readFile(folder / "matrix.bin"), tinyMatrix());
  const auto lines = log.messages(category);
  EXPECT_EQ(lines.front(), "Downloading Japanese G2P asset 'sys.dic' from Orvantide/rivaru-82m-coreml/ANE-ja/assets/...");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Cached Japanese G2P asset sys.dic at " + (folder / "sys.dic").string()),
            lines.end());

  // An empty word list and a truncated dictionary are rejected, deleted and fetched again.
  writeFile(folder / "ja_words.txt", "");
  // The header still implies 100 bytes, so 99 fails the size check; the three files left intact
  // are not requested again.
  writeFile(folder / "unk.dic", tinyDictionary('u').substr(0, 99));
  hub.clearLog();
  EXPECT_EQ(downloader::ensureJapaneseG2P(dir.path() / "ja"), folder);
  EXPECT_EQ(fetchedPaths(), (std::vector<std::string>{"ANE-ja/assets/unk.dic", "ANE-ja/assets/ja_words.txt"}));
  EXPECT_EQ(readFile(folder / "unk.dic"), tinyDictionary('u'));
  const auto after = log.messages(category);
  EXPECT_NE(std::find(after.begin(), after.end(),
                      "Cached Japanese G2P asset 'unk.dic' rejected (modelNotLoaded(\"MeCab dictionary unk.dic is 99 "
                      "bytes, header implies 100\")); re-downloading"),
            after.end());
  EXPECT_NE(std::find(after.begin(), after.end(),
                      "Cached Japanese G2P asset 'ja_words.txt' rejected (modelNotLoaded(\"Japanese G2P asset "
                      "ja_words.txt is empty\")); re-downloading"),
            after.end());

  // A rejected file the hub cannot replace is gone, and the error is thrown.
  writeFile(folder / "matrix.bin", "bad");
  // The rejected copy is deleted before its replacement arrives, so after a 500 no matrix.bin is
  // left and a later call has to fetch it.
  setFault("ANE-ja/assets/matrix.bin", 500);
  EXPECT_THROW(downloader::ensureJapaneseG2P(dir.path() / "ja"), vocastrand::models::AssetDownloader::Error);
  EXPECT_FALSE(fs::exists(folder / "matrix.bin"));
}

// The dictionary Debian builds passes the checks, so a cache holding it makes no request for it.
TEST_F(FrontEndAssetsTest, DebiansDictionaryIsAcceptedAsItIs) {
  if (!fs::exists(debianDictionary / "sys.dic")) GTEST_SKIP() << "mecab-ipadic-utf8 is not installed";
  const fs::path folder = dir.path() / "ja" / "g2p";
  fs::create_directories(folder);
  // The word list is not among the copied files, so it is the one file left to fetch.
  for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) fs::copy_file(debianDictionary / name, folder / name);
  EXPECT_EQ(downloader::ensureJapaneseG2P(dir.path() / "ja"), folder);
  EXPECT_EQ(fetchedPaths(), (std::vector<std::string>{"ANE-ja/assets/ja_words.txt"}));
  // The hub's sys.dic has only 100 bytes, so an unchanged size shows that the copied one was not
  // replaced.
  EXPECT_EQ(fs::file_size(folder / "sys.dic"), fs::file_size(debianDictionary / "sys.dic"));
}

}  // namespace
