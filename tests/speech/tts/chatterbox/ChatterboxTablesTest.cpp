// The safetensors tables and voices, on files from tests/support/write-safetensors.py (a writer of
// its own, Python's json and struct only), and the multilingual engine's dimension checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "speech/tts/chatterbox/ChatterboxError.hpp"
#include "speech/tts/chatterbox/ChatterboxTables.hpp"
#include "speech/tts/common/SafetensorsFile.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::tts::chatterbox;
namespace fs = std::filesystem;
using Table = ChatterboxTables::Table;

// Each test describes a file as JSON, has a Python script write it, and reads it back through the
// code under test. Because the writer shares no code with the reader, a misreading of the format
// cannot cancel itself out.
class ChatterboxTablesTest : public ::testing::Test {
 protected:
  // The description goes to the script on standard input and the target path as its argument.
  // Writing the same name again in one test reuses the same path, which the table-driven tests
  // rely on.
  fs::path write(const std::string& name, const std::string& description) const {
    testsupport::ProcessOptions options;
    options.standardInput = description;
    const fs::path file = dir_ / name;
    const auto result = testsupport::runProcess(
        {testsupport::systemPython(), (testsupport::sourceDir() / "tests/support/write-safetensors.py").string(),
         file.string()},
        options);
    // Non-fatal, since gtest's ASSERT macros need a function returning void. If the script fails,
    // its error output is reported here, and the read that follows will probably fail as well.
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return file;
  }
  // The malformedAsset text of reading `description` as a tables file and taking `reader`'s
  // tensor "t" (empty when it reads).
  std::string failure(const std::string& description, const std::string& reader = "table") const {
    // The file name is fixed because messages about the header and its entries begin with it.
    // Messages about a tensor's content name the tensor instead.
    const fs::path file = write("tables.safetensors", description);
    try {
      const auto tensors = ChatterboxSafetensors::read(file);
      // Reading the file comes first, so a header error appears whichever reader is chosen. The
      // reader then selects the access path: as a table with rows and columns, as floats, or as
      // 32-bit integers.
      if (reader == "table") (void)ChatterboxTables::table(tensors, "t");
      if (reader == "floats") (void)tensors.floatValues("t");
      if (reader == "ints") (void)tensors.int32Values("t");
    } catch (const ChatterboxError& error) {
      // Other exception types are not caught and fail the test by escaping, which is why the empty
      // header, reported as a SafetensorsError, has a test of its own.
      EXPECT_EQ(error.kind(), ChatterboxErrorKind::malformedAsset);
      return error.what();
    }
    // No expected text is empty, so a file that reads without error fails its case.
    return {};
  }

  testsupport::TempDir dir_;
};

TEST_F(ChatterboxTablesTest, EveryFormatAndTensorErrorNamesItsCause) {
  const std::string prefix = "Chatterbox asset is malformed: ";
  // A safetensors file opens with an 8-byte header length, so 7 bytes cannot even hold that. The
  // length 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold, and 3 cuts
  // the JSON short. The entry cases then break one thing at a time: three offsets instead of two,
  // an end at 12 with 8 bytes of data, an end before its start, a negative dimension, and an entry
  // that is no object or lacks its fields.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"header": {}, "size": 7})", "tables.safetensors: truncated header"},
      {R"({"header": {}, "headerLength": 9223372036854775808})", "tables.safetensors: bad JSON header"},
      {R"({"header": {}, "headerLength": 3})", "tables.safetensors: bad JSON header"},
      {R"({"rawHeader": "[1, 2]"})", "tables.safetensors: bad JSON header"},
      {R"({"header": {"t": {"dtype": "F32", "shape": [1], "data_offsets": [0, 4, 8]}}, "data": [{"bytes": 8}]})",
       "tables.safetensors: entry t"},
      {R"({"header": {"t": {"dtype": "F32", "shape": [1], "data_offsets": [0, 12]}}, "data": [{"bytes": 8}]})",
       "tables.safetensors: entry t"},
      {R"({"header": {"t": {"dtype": "F32", "shape": [1], "data_offsets": [8, 4]}}, "data": [{"bytes": 8}]})",
       "tables.safetensors: entry t"},
      {R"({"header": {"t": {"dtype": "F32", "shape": [-1], "data_offsets": [0, 4]}}, "data": [{"bytes": 4}]})",
       "tables.safetensors: entry t"},
      {R"({"header": {"t": "not an object"}})", "tables.safetensors: entry t"},
      {R"({"header": {"t": {}}})", "tables.safetensors: entry t"},
      {R"({"header": {"__metadata__": {"format": "pt"}, "u": {"dtype": "F32", "shape": [1], "data_offsets": [0, 4]}}, "data": [{"f32": [1]}]})",
       "missing tensor 't'"},
      {R"({"header": {"t": {"dtype": "F32", "shape": [3, 4], "data_offsets": [0, 44]}}, "data": [{"f32": [1,2,3,4,5,6,7,8,9,10,11]}]})",
       "tensor 't' shape/data mismatch"},
      {R"({"header": {"t": {"dtype": "F32", "shape": [9223372036854775807, 2, 1], "data_offsets": [0, 4]}}, "data": [{"f32": [1]}]})",
       "tensor 't': shape overflow"},
  };
  // The last two cases have well-formed entries whose shape cannot match the data. [3, 4] needs 12
  // floats or 48 bytes, but the range covers 44, which is 11 floats. For the other, the largest
  // 64-bit integer times 2 does not fit, so the product has to be checked while it is formed; a
  // wrapped value could pass for a small size.
  for (const auto& [description, text] : cases) EXPECT_EQ(failure(description), prefix + text) << description;

  // The two BF16 cases fix the order of checks: 3 bytes are reported as misaligned, and the
  // unsupported type is named once the length is even. For integers, 8 bytes of I64 would divide
  // evenly into 32-bit values, so the type has to be compared, or one number would be read as two.
  const std::tuple<std::string, std::string, std::string> readers[] = {
      {R"({"header": {"t": {"dtype": "BF16", "shape": [2], "data_offsets": [0, 4]}}, "data": [{"bytes": 4}]})",
       "floats", "tensor 't': unsupported dtype BF16"},
      {R"({"header": {"t": {"dtype": "BF16", "shape": [2], "data_offsets": [0, 3]}}, "data": [{"bytes": 3}]})",
       "floats", "tensor 't': 3 bytes not 2-aligned"},
      {R"({"header": {"t": {"dtype": "F32", "shape": [2], "data_offsets": [0, 6]}}, "data": [{"bytes": 6}]})",
       "floats", "tensor 't': 6 bytes not 4-aligned"},
      {R"({"header": {"t": {"dtype": "I64", "shape": [1], "data_offsets": [0, 8]}}, "data": [{"i64": [5]}]})",
       "ints", "tensor 't': expected I32, got I64"},
      {R"({"header": {"t": {"dtype": "I32", "shape": [1], "data_offsets": [0, 6]}}, "data": [{"bytes": 6}]})",
       "ints", "tensor 't': 6 bytes not 4-aligned"},
  };
  for (const auto& [description, reader, text] : readers) {
    EXPECT_EQ(failure(description, reader), prefix + text) << description;
  }
}

TEST_F(ChatterboxTablesTest, AnEmptyHeaderTextFailsAsUnparsableJson) {
  const fs::path file = write("tables.safetensors", R"({"rawHeader": ""})");
  // The file is the length field and nothing after it, so the length itself is readable and the
  // failure lies in parsing an empty text as JSON.
  EXPECT_EQ(fs::file_size(file), 8u);
  try {
    (void)ChatterboxSafetensors::read(file);
    // Reached when read returns normally; without it the test would pass with no exception at all.
    ADD_FAILURE() << "read";
  } catch (const vocastrand::tts::SafetensorsError& error) {
    // This case arrives as the file reader's own error type and not as a ChatterboxError, so
    // callers that catch just the latter will not see it.
    EXPECT_EQ(error.kind(), vocastrand::tts::SafetensorsError::Kind::headerNotJson);
  }
  // For an absent file the promise is an exception derived from std::exception, with no particular
  // type or text.
  EXPECT_THROW((void)ChatterboxSafetensors::read(dir_ / "absent.safetensors"), std::exception);
}

TEST_F(ChatterboxTablesTest, ReadsFloat32Float16AndInt32TensorsAsTables) {
  // The offsets count bytes from the start of the data and follow on from one another: six F16
  // values take 0 to 12, two F32 values 12 to 20, two I32 values 20 to 28 and one F32 value 28 to
  // 32. The __metadata__ entry has no offsets and must not be treated as a tensor.
  const fs::path file = write("voice.safetensors", R"({
    "header": {"__metadata__": {"format": "pt"},
      "t3_cond_emb": {"dtype": "F16", "shape": [1, 2, 3], "data_offsets": [0, 12]},
      "prompt_feat": {"dtype": "F32", "shape": [2, 1], "data_offsets": [12, 20]},
      "prompt_token": {"dtype": "I32", "shape": [2], "data_offsets": [20, 28]},
      "embedding": {"dtype": "F32", "shape": [], "data_offsets": [28, 32]}},
    "data": [{"f16": [1, 0.5, -2, 65504, 0, 3]}, {"f32": [1.25, -7]}, {"i32": [-3, 2147483647]}, {"f32": [9]}]})");
  const auto voice = ChatterboxTables::loadVoice(file);
  // The shape [1, 2, 3] becomes 2 rows of 3, so the leading axis of size 1 does not count as the
  // rows.
  EXPECT_EQ(voice.condEmb.rows, 2);
  EXPECT_EQ(voice.condEmb.cols, 3);
  EXPECT_EQ(voice.condEmb.values, (std::vector<float>{1, 0.5f, -2, 65504, 0, 3}));
  EXPECT_EQ(voice.promptFeat.rows, 2);
  EXPECT_EQ(voice.promptFeat.cols, 1);
  EXPECT_EQ(voice.promptFeat.values, (std::vector<float>{1.25f, -7}));
  // 2147483647 has no exact float representation, so this value would change if tokens passed
  // through floats on the way.
  EXPECT_EQ(voice.promptTokens, (std::vector<std::int32_t>{-3, 2147483647}));
  // An empty shape means a scalar, a product over no dimensions, which is 1. It is read as one
  // value and not as an empty tensor.
  EXPECT_EQ(voice.embedding, (std::vector<float>{9}));
}

// The contents are zeros. validate accepts them in the valid case, so the cases below differ in
// their dimensions alone.
Table table(std::int64_t rows, std::int64_t cols) { return {rows, cols, std::vector<float>(rows * cols)}; }

TEST(ChatterboxValidateTest, DimensionChecksOfTablesAndVoice) {
  ChatterboxTables tables{table(2454, 1024), table(8194, 1024), table(256, 1024), table(1024, 1024)};
  // Tokens and frames are the two sizes varied here; the 34 by 1024 conditioning, the 80 columns
  // per frame and the 192 embedding values stay fixed.
  const auto voice = [](std::int64_t tokens, std::int64_t frames) {
    return ChatterboxTables::Voice{table(34, 1024), std::vector<std::int32_t>(tokens), table(frames, 80),
                                   std::vector<float>(192)};
  };
  EXPECT_NO_THROW(ChatterboxTables::validate(tables, voice(150, 300)));
  // Returns the message, or "valid" when nothing is thrown, so accepted and refused sizes can be
  // compared in the same way.
  const auto failure = [&](const ChatterboxTables& t, const ChatterboxTables::Voice& v) -> std::string {
    try {
      ChatterboxTables::validate(t, v);
    } catch (const ChatterboxError& error) {
      return error.what();
    }
    return "valid";
  };
  // Two frames belong to each token: 150 tokens need exactly 300 frames, and one extra frame is
  // refused.
  EXPECT_EQ(failure(tables, voice(150, 301)), "Chatterbox asset is malformed: voice dimensions mismatch");
  // 1002 is twice 501, so the ratio holds and it is the size itself that is refused.
  EXPECT_EQ(failure(tables, voice(501, 1002)), "Chatterbox asset is malformed: voice dimensions mismatch");
  // Each variation starts from a fresh copy with one field changed, so the message can be traced
  // to that field.
  auto shortSpeech = tables;
  shortSpeech.speechEmb = table(6562, 1024);
  EXPECT_EQ(failure(shortSpeech, voice(150, 300)), "Chatterbox asset is malformed: tables dimensions mismatch");
  auto narrow = tables;
  // The row count stays at 256, so the refusal comes from the halved width.
  narrow.textPos = table(256, 512);
  EXPECT_EQ(failure(narrow, voice(150, 300)), "Chatterbox asset is malformed: tables dimensions mismatch");
  auto wide = tables;
  // Twice the rows of the valid set still pass, so for this table the row count is a minimum and
  // not an exact size.
  wide.speechPos = table(2048, 1024);
  EXPECT_EQ(failure(wide, voice(150, 300)), "valid");
  auto badEmbedding = voice(150, 300);
  // One value short of 192.
  badEmbedding.embedding.resize(191);
  EXPECT_EQ(failure(tables, badEmbedding), "Chatterbox asset is malformed: voice dimensions mismatch");
}

}  // namespace
