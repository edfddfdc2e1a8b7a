// The streaming demo prints partial transcripts, end-of-utterance times and the final text of a
// sound file heard through forged end-of-utterance and Parakeet Unified models.
#include <gtest/gtest.h>

#include "corvane/Version.hpp"
#include "platform/audio/AudioFile.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/StreamingForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/UnifiedForge.hpp"

namespace {

// The demo runs as a child process, so the test sees only its exit status, standard output and
// standard error, as a shell would.
TEST(AsrStreamDemo, PrintsPartialsEndOfUtteranceAndFinalText) {
  testsupport::TempDir dir("asr-demo");
  testsupport::writeEouModels(dir / "models", 17, 2, 16, 2, false);
  // Each pair is a block and its code: t1 in block 0, t2 in block 2 and the end-of-utterance code
  // in block 4. The 26 blocks of 80 ms reach past chunk 20, where the end is confirmed.
  const auto audio = testsupport::scriptedAudio(testsupport::blockCodes(26, {{0, 0}, {2, 1}, {4, 5}}));
  {
    // The writer is closed and gone before the demo starts, so the child process reads a finished
    // file.
    platform::audio::AudioFileWriter writer(dir / "in.wav", 16000, 1, platform::audio::AudioFileWriter::Encoding::float32);
    writer.write(audio);
    writer.close();
  }
  const auto demo = (testsupport::binaryDir() / "bin" / "asr-stream-demo").string();
  const auto result = testsupport::runProcess(
      {demo, "--variant", "parakeet-eou-160ms", "--models", (dir / "models").string(), (dir / "in.wav").string()});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  // End of utterance chosen in chunk 4, confirmed 16 token-free chunks later, at 21 × 80 ms.
  EXPECT_EQ(result.standardOutput,
            "partial: t1\npartial: t1 t2\nend of utterance at 1680 ms: t1 t2\nfinal: t1 t2\n");

  // The variant name is refused although neither the model folder nor the sound file exists.
  // Status 2 marks a bad command line; a failure while running gives 1, as the unified test
  // expects.
  const auto refused = testsupport::runProcess({demo, "--variant", "parakeet-eou-999ms", "--models", "x", "y.wav"});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_NE(refused.standardError.find("unknown variant parakeet-eou-999ms"), std::string::npos);

  // Asked for, the usage and the version go to standard output with status 0.
  const auto help = testsupport::runProcess({demo, "--help"});
  EXPECT_EQ(help.exitStatus, 0);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the rest of the usage text free to change.
  EXPECT_EQ(help.standardOutput.rfind("usage: asr-stream-demo --variant", 0), 0u) << help.standardOutput;
  EXPECT_EQ(help.standardError, "");
  const auto version = testsupport::runProcess({demo, "--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.standardOutput, "asr-stream-demo " + std::string(corvane::kVersion) + "\n");
}

TEST(AsrStreamDemo, PrintsTheUnifiedRecognizersTranscripts) {
  testsupport::TempDir dir("asr-demo-unified");
  // Only the encoder named 70_2_2 is forged for streaming, which serves the 320-ms variant and
  // leaves the 640-ms one without its encoder.
  testsupport::writeUnifiedModels(dir / "models", {}, {"70_2_2"});
  const auto audio = testsupport::unifiedScriptedAudio(testsupport::blockCodes(30, {{3, 1}, {20, 2}}));
  {
    platform::audio::AudioFileWriter writer(dir / "in.wav", 16000, 1, platform::audio::AudioFileWriter::Encoding::float32);
    writer.write(audio);
    writer.close();
  }
  const auto demo = (testsupport::binaryDir() / "bin" / "asr-stream-demo").string();
  const auto run = [&](const char* variant) {
    return testsupport::runProcess({demo, "--variant", variant, "--models", (dir / "models").string(),
                                    (dir / "in.wav").string()});
  };
  const auto streaming = run("parakeet-unified-320ms");
  ASSERT_EQ(streaming.exitStatus, 0) << streaming.standardError;
  // Streaming hears blocks 3 and 20 in different chunks, so the transcript grows in two partials.
  // The offline variant below decodes both tokens together and prints a single partial before the
  // same final text.
  EXPECT_EQ(streaming.standardOutput, "partial: t1\npartial: t1 t2\nfinal: t1 t2\n");
  const auto offline = run("parakeet-unified-offline-15s");
  ASSERT_EQ(offline.exitStatus, 0) << offline.standardError;
  EXPECT_EQ(offline.standardOutput, "partial: t1 t2\nfinal: t1 t2\n");
  // The 640-ms variant's encoder is not in the folder: a clear error naming it.
  const auto missing = run("parakeet-unified-640ms");
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.standardError.find("parakeet_unified_encoder_streaming_70_7_1_int8.mlmodelc"), std::string::npos)
      << missing.standardError;
}

}  // namespace
