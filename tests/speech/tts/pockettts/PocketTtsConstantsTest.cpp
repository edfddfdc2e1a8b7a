/*
 * Checks the loader of a constants pack and of stored voices, using small packs written to
 * temporary directories. A Pack starts out loadable, a test then overwrites, removes or adds a
 * file, and loadFailure() catches the resulting LoadError so that its kind, text and figures can
 * be compared. Voice files come from a separate Python script, which can also write broken
 * headers, so the loader is not tested against its own writer.
 */
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <string>

#include "speech/tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::tts::pockettts;
using PocketTtsConstantsLoader::LoadError;
using Kind = LoadError::Kind;
namespace fs = std::filesystem;

// Writes the first float byte by byte, lowest byte first, so the file is little-endian on any
// host: 1.5 is 0x3FC00000 and becomes 00 00 C0 3F. The remaining floats stay zero. The count must
// be at least 1, because four bytes are always filled in.
std::string floatBytes(std::size_t count, float first = 0.0f) {
  std::string bytes(count * 4, '\0');
  const auto bits = std::bit_cast<std::uint32_t>(first);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return bytes;
}

// Holds a pack in its own temporary directory, which goes away with the object. The directory
// comes first because root and folder are derived from it during construction. The loader is given
// root and finds the files in constants_bin below it.
struct Pack {
  testsupport::TempDir dir{"pockettts-pack"};
  fs::path root = dir / "v2.1" / "english";
  fs::path folder = root / "constants_bin";

  Pack() {
    write("bos_emb.bin", floatBytes(32, 1.5f));
    // 2048 floats make a table of two rows of 1024.
    write("text_embed_table.bin", floatBytes(2048, 2.5f));
    write("tokenizer.model", "");
  }
  // The temporary directory takes paths relative to itself, so the absolute folder is first
  // reduced to v2.1/english/constants_bin.
  void write(const std::string& name, const std::string& bytes) const { dir.write(folder.lexically_relative(dir.path()) / name, bytes); }

  // A safetensors file made by the independent writer from a JSON description.
  void writeSafetensors(const std::string& name, const std::string& description) const {
    // The script writes straight to the final path without going through write(), so the folder
    // has to be there before it runs.
    fs::create_directories(folder);
    testsupport::ProcessOptions options;
    options.standardInput = description;
    const auto result = testsupport::runProcess(
        {testsupport::systemPython(), (testsupport::sourceDir() / "tests/support/write-safetensors.py").string(),
         (folder / (name + ".safetensors")).string()},
        options);
    // A failed assertion returns from this helper only. The calling test carries on and will then
    // usually fail on the voice file as well.
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  }
};

// Runs the load and hands back the LoadError it throws. Exceptions of other types pass through to
// the test framework. If nothing is thrown, the test is marked as failed and a placeholder error
// is returned, so the caller's comparisons can still run.
LoadError loadFailure(const std::function<void()>& load) {
  try {
    load();
  } catch (const LoadError& error) {
    return error;
  }
  ADD_FAILURE() << "loaded";
  return LoadError::malformed("");
}

TEST(PocketTtsConstantsTest, LoadsAPackAndChecksEachFilesSize) {
  Pack pack;
  // 131 bytes are 32 whole floats and 3 bytes over. Sizes are counted in whole floats, so the
  // remainder is ignored and the file still loads.
  pack.write("bos_emb.bin", floatBytes(32, 1.5f) + "abc");  // 131 bytes
  testsupport::RecordingLog log;
  const auto bundle = PocketTtsConstantsLoader::load(pack.root);
  EXPECT_EQ(bundle.bosEmbedding.size(), 32u);
  EXPECT_FLOAT_EQ(bundle.bosEmbedding[0], 1.5f);
  EXPECT_EQ(bundle.textEmbedTable.size(), 2048u);
  EXPECT_FALSE(bundle.bosBeforeVoice);
  EXPECT_TRUE(log.mentions("PocketTtsConstantsLoader", "bos_before_voice.bin not present"));
  EXPECT_TRUE(log.mentions("PocketTtsConstantsLoader", "Loaded PocketTTS constants from english"));

  // This file is optional: its absence was only logged above. When it is present, the 3 extra
  // bytes are ignored too, leaving 1024 floats.
  pack.write("bos_before_voice.bin", floatBytes(1024, 3.0f) + "xyz");
  EXPECT_EQ(PocketTtsConstantsLoader::load(pack.root).bosBeforeVoice->size(), 1024u);

  struct Case {
    std::string file;
    std::size_t bytes;
    std::string text;
    std::int64_t expected, actual;
  };
  // The last two numbers are the expected and actual float counts, not bytes: 127 / 4 gives 31 and
  // 4000 / 4 gives 1000. For the text table the expected figure is one row, 1024, since its row
  // count is not fixed; 4100 bytes are 1025 floats, which is no whole number of rows.
  const Case cases[] = {
      {"bos_emb.bin", 132, "bos_emb", 32, 33},
      {"bos_emb.bin", 127, "bos_emb", 32, 31},
      {"text_embed_table.bin", 4100, "text_embed_table", 1024, 1025},
      {"text_embed_table.bin", 0, "text_embed_table", 1024, 0},
      {"bos_before_voice.bin", 4000, "bos_before_voice", 1024, 1000},
  };
  for (const auto& c : cases) {
    // A fresh pack for each case leaves one damaged file at a time, so the error can only come
    // from that file.
    Pack broken;
    broken.write(c.file, std::string(c.bytes, '\0'));
    const auto error = loadFailure([&] { PocketTtsConstantsLoader::load(broken.root); });
    EXPECT_EQ(error.kind(), Kind::invalidSize) << c.file;
    EXPECT_EQ(error.text(), c.text);
    EXPECT_EQ(error.expected(), c.expected);
    EXPECT_EQ(error.actual(), c.actual);
  }
  // A single row is the smallest table that is accepted.
  Pack oneRow;
  oneRow.write("text_embed_table.bin", floatBytes(1024));
  EXPECT_EQ(PocketTtsConstantsLoader::load(oneRow.root).textEmbedTable.size(), 1024u);
}

TEST(PocketTtsConstantsTest, ReportsMissingFilesAndBrokenTokenizers) {
  // The error names the two .bin files without their extension but gives tokenizer.model in full.
  for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{
           {"bos_emb.bin", "bos_emb"}, {"text_embed_table.bin", "text_embed_table"}, {"tokenizer.model", "tokenizer.model"}}) {
    Pack pack;
    fs::remove(pack.folder / file);
    const auto error = loadFailure([&] { PocketTtsConstantsLoader::load(pack.root); });
    EXPECT_EQ(error.kind(), Kind::fileNotFound);
    EXPECT_EQ(error.text(), text);
  }
  Pack pack;
  // In protobuf encoding, the byte 0x0b is 1 × 8 + 3, that is field 1 with wire type 3.
  pack.write("tokenizer.model", std::string("\x0b"));  // a group start
  const auto error = loadFailure([&] { PocketTtsConstantsLoader::load(pack.root); });
  EXPECT_EQ(error.kind(), Kind::tokenizerLoadFailed);
  EXPECT_EQ(error.text(), "SentencePiece model: invalid data");
}

TEST(PocketTtsConstantsTest, CleansVoiceNamesToWholeLettersNumbersAndUnderscores) {
  // Characters that do not qualify are dropped one by one, not treated as an end, so en-US becomes
  // enUS. Dots and slashes go too, which reduces a relative path to its letters. The result may be
  // empty, so callers have to check for that. Letters and digits outside ASCII are kept.
  const std::pair<std::string, std::string> cases[] = {
      {"../alba", "alba"}, {"en-US", "enUS"}, {"my_voice 2", "my_voice2"}, {"./../", ""},
      // NFC first: e + combining acute is one letter; a lone combining mark goes with its base.
      {"Rene\xCC\x81", "Ren\xC3\xA9"}, {"\xD9\xA3x", "\xD9\xA3x"}, {"a\xF0\x9F\x98\x80", "a"}};
  for (const auto& [name, cleaned] : cases) EXPECT_EQ(PocketTtsConstantsLoader::cleanVoiceName(name), cleaned) << name;
}

TEST(PocketTtsConstantsTest, LoadsAStoredVoiceSnapshot) {
  Pack pack;
  pack.writeSafetensors("alba", R"({"voice": {"layers": 6, "T": 216}})");
  testsupport::RecordingLog log;
  // All three spellings clean to alba and so read the same file.
  for (const std::string name : {"alba", "../alba", "./al/ba"}) {
    const auto voice = PocketTtsConstantsLoader::loadVoice(name, pack.root);
    // A stored voice carries a cache snapshot in place of audio-prompt frames, hence the empty
    // prompt and zero length.
    EXPECT_TRUE(voice.audioPrompt.empty());
    EXPECT_EQ(voice.promptLength, 0);
    ASSERT_TRUE(voice.cacheSnapshot);
    EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 216);
    ASSERT_EQ(voice.cacheSnapshot->layers.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
      const auto& layer = voice.cacheSnapshot->layers[i];
      // The cache has 2 × 216 × 1024 = 442368 values per layer.
      ASSERT_EQ(layer.cache.size(), 2u * 216 * 1024);
      EXPECT_FLOAT_EQ(layer.cache[0], static_cast<float>(i * 10));
      // The expected value at position n of layer i is i × 10 + n % 7. The last position is
      // 442367, whose remainder is 2, so layer 0 ends in 2 and layer 5 in 52. Checking both ends
      // shows that each layer was read from its own span.
      EXPECT_FLOAT_EQ(layer.cache.back(), static_cast<float>(i * 10 + (2 * 216 * 1024 - 1) % 7));
      EXPECT_EQ(layer.offset, 216);
    }
  }
  EXPECT_TRUE(log.mentions("PocketTtsConstantsLoader", "Loaded PocketTTS voice 'alba' from safetensors (6 layers, seq=216)"));

  // The file bears the cleaned name, while the voice is asked for as en-US. Its offset of 7
  // differs from its length of 2, which shows that the offset is read from the file and not
  // derived from the cache shape.
  pack.writeSafetensors("enUS", R"({"voice": {"layers": 1, "T": 2, "offset": 7}})");
  EXPECT_EQ(PocketTtsConstantsLoader::loadVoice("en-US", pack.root).cacheSnapshot->layers.at(0).offset, 7);

  // Nothing is left of this name after cleaning, so it is refused before any file is looked up,
  // and the message quotes the name as given.
  auto error = loadFailure([&] { PocketTtsConstantsLoader::loadVoice("...", pack.root); });
  EXPECT_EQ(error.kind(), Kind::fileNotFound);
  EXPECT_EQ(error.text(), "invalid voice name: ...");
  // Here cleaning leaves a usable name, and the message gives the file that was sought, without
  // the path part.
  error = loadFailure([&] { PocketTtsConstantsLoader::loadVoice("../marius", pack.root); });
  EXPECT_EQ(error.kind(), Kind::fileNotFound);
  EXPECT_EQ(error.text(), "marius.safetensors");
}

// One broken voice file and the error it must cause. The description is the JSON input for the
// writer script. The figures are compared for invalidSize errors and can stay at zero otherwise.
struct FileCase {
  std::string name;
  std::string description;
  Kind kind;
  std::string text;
  std::int64_t expected = 0, actual = 0;
};

TEST(PocketTtsConstantsTest, RefusesBrokenVoiceFilesWithTheirMessages) {
  // The shape holds 2 × 1 × 1 × 16 × 64 = 2048 floats, or 8192 bytes. That is why the cache spans
  // 0 to 8192 and the 8-byte offset follows at 8192 to 8200.
  const std::string cache = R"("dtype": "F32", "shape": [2, 1, 1, 16, 64])";
  const std::string layer0 = R"("transformer.layers.0.self_attn/cache": {)" + cache +
                             R"(, "data_offsets": [0, 8192]}, "transformer.layers.0.self_attn/offset": {"dtype": "I64", "shape": [1], "data_offsets": [8192, 8200]})";
  const std::string data = R"("data": [{"bytes": 8200}])";
  // The header text sits inside a JSON string, so the members must arrive with their quotes
  // already escaped. The byte count sets the size of the data block behind the header.
  const auto headerOnly = [](const std::string& members, int bytes) {
    return R"({"rawHeader": "{)" + members + R"(}", "data": [{"bytes": )" + std::to_string(bytes) + "}]}";
  };
  // Only double quotes are escaped, which is enough as long as the members contain no backslashes.
  const auto escaped = [](std::string text) {
    std::string out;
    for (char c : text) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out;
  };
  // The default of 8200 bytes fits one cache and its offset. Cases with more layers point them at
  // the same bytes, so the data block need not grow.
  const auto members = [&](const std::string& extra, int bytes = 8200) { return headerOnly(escaped(extra), bytes); };

  // Figures follow the check that fails. A header of "{}" makes a 10-byte file, 8 for the length
  // and 2 for the text, so a claimed length of 100 reports 10 and 100. A negative span reports
  // begin and end, 8 and 4. Layers 0, 1 and 3 report the missing index 2 and the 3 found instead.
  // The counter at 8196 to 8200 reports 8 bytes needed and 4 held. In the case without cache
  // entries, metadata and the plain number under x are passed over rather than called malformed.
  const FileCase cases[] = {
      {"too small", R"({"rawHeader": "", "size": 7})", Kind::invalidSize, "v.safetensors: too small", 8, 7},
      {"header length over Int.max", R"({"rawHeader": "{}", "headerLength": 9223372036854775808})", Kind::invalidSize,
       "v.safetensors: header length 9223372036854775808 exceeds Int.max", 9223372036854775807, 10},
      {"header overflow", R"({"rawHeader": "{}", "headerLength": 100})", Kind::invalidSize, "v.safetensors: header overflow", 10,
       100},
      {"not JSON", R"({"rawHeader": "{nope"})", Kind::malformed, "v.safetensors: header JSON parse failed: ", 0, 0},
      {"not an object", R"({"rawHeader": "[1, 2]"})", Kind::malformed, "v.safetensors: header is not a JSON object"},
      {"entry without shape", members(R"("a": {"dtype": "F32", "data_offsets": [0, 4]})", 4), Kind::malformed,
       "v.safetensors: malformed entry 'a'"},
      {"three offsets", members(R"("a": {"dtype": "F32", "shape": [1], "data_offsets": [0, 4, 8]})", 8), Kind::malformed,
       "v.safetensors: malformed entry 'a'"},
      {"text in shape", members(R"("a": {"dtype": "F32", "shape": ["1"], "data_offsets": [0, 4]})", 4), Kind::malformed,
       "v.safetensors: bad shape for 'a'"},
      {"negative shape entry", members(R"("a": {"dtype": "F32", "shape": [-1], "data_offsets": [0, 4]})", 4), Kind::malformed,
       "v.safetensors: bad shape for 'a'"},
      {"text in offsets", members(R"("a": {"dtype": "F32", "shape": [1], "data_offsets": [0, "4"]})", 4), Kind::malformed,
       "v.safetensors: bad offsets for 'a'"},
      {"negative span", members(R"("a": {"dtype": "F32", "shape": [1], "data_offsets": [8, 4]})", 8), Kind::invalidSize,
       "v.safetensors: negative span for 'a'", 8, 4},
      {"negative begin", members(R"("a": {"dtype": "F32", "shape": [1], "data_offsets": [-4, 4]})", 8), Kind::invalidSize,
       "v.safetensors: negative offset for 'a'", 0, -4},
      {"tensor past the end", members(R"("a": {"dtype": "F32", "shape": [1], "data_offsets": [0, 12]})", 8), Kind::invalidSize,
       "v.safetensors: tensor 'a' overflows file", 0, 0},
      {"no cache entries", members(R"("__metadata__": {"k": "v"}, "x": 3, "other": {"dtype": "F32", "shape": [1], "data_offsets": [0, 4]})", 4),
       Kind::invalidSize, "v.safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0},
      {"layer indices differ",
       members(layer0 + R"(, "transformer.layers.1.self_attn/cache": {)" + cache + R"(, "data_offsets": [0, 8192]})"),
       Kind::malformed, "v.safetensors: cache/offset layer indices differ (caches: [0, 1], offsets: [0])"},
      {"gap at 2",
       members(layer0 + R"(, "transformer.layers.1.self_attn/cache": {)" + cache +
               R"(, "data_offsets": [0, 8192]}, "transformer.layers.1.self_attn/offset": {"dtype": "I64", "shape": [1], "data_offsets": [8192, 8200]}, "transformer.layers.3.self_attn/cache": {)" +
               cache +
               R"(, "data_offsets": [0, 8192]}, "transformer.layers.3.self_attn/offset": {"dtype": "I64", "shape": [1], "data_offsets": [8192, 8200]})"),
       Kind::invalidSize, "v.safetensors: layer indices not contiguous (gap at 2)", 2, 3},
      {"cache shape",
       members(R"("transformer.layers.0.self_attn/cache": {"dtype": "F32", "shape": [2, 2, 1, 16, 64], "data_offsets": [0, 8192]}, "transformer.layers.0.self_attn/offset": {"dtype": "I64", "shape": [1], "data_offsets": [8192, 8200]})"),
       Kind::malformed, "v.safetensors: unexpected cache shape [2, 2, 1, 16, 64]"},
      {"cache shape differs at layer 1",
       members(layer0 + R"(, "transformer.layers.1.self_attn/cache": {"dtype": "F32", "shape": [2, 1, 2, 16, 64], "data_offsets": [0, 8192]}, "transformer.layers.1.self_attn/offset": {"dtype": "I64", "shape": [1], "data_offsets": [8192, 8200]})"),
       Kind::malformed, "v.safetensors: cache shape mismatch at layer 1 ([2, 1, 2, 16, 64] vs [2, 1, 1, 16, 64])"},
      {"F16 cache",
       members(R"("transformer.layers.0.self_attn/cache": {"dtype": "F16", "shape": [2, 1, 1, 16, 64], "data_offsets": [0, 8192]}, "transformer.layers.0.self_attn/offset": {"dtype": "I64", "shape": [1], "data_offsets": [8192, 8200]})"),
       Kind::malformed, "v.safetensors: layer 0 cache dtype F16 (want F32)"},
      {"offset dtype",
       members(R"("transformer.layers.0.self_attn/cache": {)" + cache +
               R"(, "data_offsets": [0, 8192]}, "transformer.layers.0.self_attn/offset": {"dtype": "I32", "shape": [1], "data_offsets": [8192, 8196]})"),
       Kind::malformed, "v.safetensors: layer 0 offset shape/dtype unexpected ([1], I32)"},
      {"short I64 counter at the end of the file",
       members(R"("transformer.layers.0.self_attn/cache": {)" + cache +
               R"(, "data_offsets": [0, 8192]}, "transformer.layers.0.self_attn/offset": {"dtype": "I64", "shape": [1], "data_offsets": [8196, 8200]})"),
       Kind::invalidSize, "v.safetensors: layer 0 offset holds 4 bytes, fewer than one I64", 8, 4},
  };
  (void)data;
  for (const auto& c : cases) {
    Pack pack;
    pack.writeSafetensors("v", c.description);
    const auto error = loadFailure([&] { PocketTtsConstantsLoader::loadVoice("v", pack.root); });
    EXPECT_EQ(error.kind(), c.kind) << c.name;
    // The rest of this message comes from the JSON parser, so the test fixes the prefix and
    // requires only that some detail follows it.
    if (c.name == "not JSON") {
      EXPECT_TRUE(error.text().starts_with(c.text)) << error.text();
      EXPECT_GT(error.text().size(), c.text.size());
      continue;
    }
    EXPECT_EQ(error.text(), c.text) << c.name;
    // The figures for a tensor past the end depend on the length of the header as written, so they
    // cannot be listed in the table. The next test works them out from the file itself.
    if (c.kind == Kind::invalidSize && c.name != "tensor past the end") {
      EXPECT_EQ(error.expected(), c.expected) << c.name;
      EXPECT_EQ(error.actual(), c.actual) << c.name;
    }
  }
}

TEST(PocketTtsConstantsTest, TensorPastTheEndNamesFileSizeAndEnd) {
  Pack pack;
  pack.writeSafetensors("v", R"({"rawHeader": "{\"a\": {\"dtype\": \"F32\", \"shape\": [1], \"data_offsets\": [0, 12]}}", "data": [{"bytes": 8}]})");
  // The size is taken from the written file because it includes the header, whose length is the
  // writer's choice.
  const auto size = static_cast<std::int64_t>(fs::file_size(pack.folder / "v.safetensors"));
  const auto error = loadFailure([&] { PocketTtsConstantsLoader::loadVoice("v", pack.root); });
  EXPECT_EQ(error.expected(), size);
  // The data block has 8 bytes and the tensor claims to end at 12. Both are counted from the same
  // start, so the end lies 12 - 8 = 4 bytes beyond the file, whatever the header length.
  EXPECT_EQ(error.actual(), size + 4);
}

}  // namespace
