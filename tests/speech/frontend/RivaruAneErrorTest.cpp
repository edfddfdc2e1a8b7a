/*
 * Pins the exact wording of the RivaruAne errors. Each row builds an error through its factory and
 * states the kind, the message for people and the text form that shows the case with its
 * arguments; a single loop checks them all. The last test makes sure that the engine's namespace
 * and the frontend's refer to one and the same type.
 */
#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"

#include <gtest/gtest.h>

#include "speech/rivaru/RivaruAneError.hpp"

namespace {

using vocastrand::frontend::RivaruAneError;
using Kind = vocastrand::frontend::RivaruAneErrorKind;

TEST(RivaruAneError, MessagesAndTextFormsOfEveryCase) {
  // Serves as the cause inside predictionFailed. Its own message must show up in the outer message
  // and text form, and the pointer itself is compared again at the end.
  const auto albert = std::make_exception_ptr(RivaruAneError::modelNotLoaded("Albert"));
  struct Case {
    RivaruAneError error;
    Kind kind;
    // Checked against both what() and description(), which have to agree.
    const char* message;
    const char* textForm;
  };
  // Rows are compared letter by letter, including spaces. With no voices available the message
  // still ends in "Available: " with its trailing blank, while the text form shows []. Text
  // arguments are quoted in the text form, but numbers and the variant are not. For
  // phonemeSequenceTooLong only the length is passed in; the limit of 510 belongs to the message.
  // acousticFramesExceedCap takes the actual count first and the cap second, so swapped arguments
  // would read 2000 > 2400.
  const Case cases[] = {
      {RivaruAneError::modelNotLoaded("vocab.json"), Kind::modelNotLoaded,
       "RivaruAne model 'vocab.json' not loaded. Call initialize() first.", "modelNotLoaded(\"vocab.json\")"},
      {RivaruAneError::downloadFailed("Invalid voice name: ---"), Kind::downloadFailed,
       "RivaruAne download failed: Invalid voice name: ---", "downloadFailed(\"Invalid voice name: ---\")"},
      {RivaruAneError::vocabMissing("/m/vocab.json"), Kind::vocabMissing, "RivaruAne vocab.json not found at /m/vocab.json.",
       "vocabMissing(\"/m/vocab.json\")"},
      {RivaruAneError::vocabParseFailed("/m/vocab.json", "expected top-level JSON object"), Kind::vocabParseFailed,
       "RivaruAne vocab.json at /m/vocab.json is malformed: expected top-level JSON object",
       "vocabParseFailed(\"/m/vocab.json\", \"expected top-level JSON object\")"},
      {RivaruAneError::voicePackMissing("/m/af.bin"), Kind::voicePackMissing, "RivaruAne voice pack not found at /m/af.bin.",
       "voicePackMissing(\"/m/af.bin\")"},
      {RivaruAneError::voiceNotFound("xx_none", "spanish", {"ef_dora", "em_alex"}), Kind::voiceNotFound,
       "RivaruAne voice 'xx_none' is not available for the spanish variant. Available: ef_dora, em_alex",
       "voiceNotFound(voice: \"xx_none\", variant: spanish, available: [\"ef_dora\", \"em_alex\"])"},
      {RivaruAneError::voiceNotFound("v", "french", {}), Kind::voiceNotFound,
       "RivaruAne voice 'v' is not available for the french variant. Available: ",
       "voiceNotFound(voice: \"v\", variant: french, available: [])"},
      {RivaruAneError::invalidVoicePack("file size 3 is not a multiple of sizeof(Float)=4"), Kind::invalidVoicePack,
       "RivaruAne voice pack is invalid: file size 3 is not a multiple of sizeof(Float)=4",
       "invalidVoicePack(\"file size 3 is not a multiple of sizeof(Float)=4\")"},
      {RivaruAneError::phonemeSequenceTooLong(511), Kind::phonemeSequenceTooLong,
       "RivaruAne phoneme sequence has 511 characters (max 510).", "phonemeSequenceTooLong(511)"},
      {RivaruAneError::inputProcessingFailed("(empty input)"), Kind::inputProcessingFailed,
       "RivaruAne input processing failed: (empty input)", "inputProcessingFailed(\"(empty input)\")"},
      {RivaruAneError::acousticFramesExceedCap(2400, 2000), Kind::acousticFramesExceedCap,
       "RivaruAne PostAlbert produced T_a=2400 frames > MAX_FRAMES=2000. Chunk the input.",
       "acousticFramesExceedCap(have: 2400, cap: 2000)"},
      {RivaruAneError::predictionFailed("Albert", albert), Kind::predictionFailed,
       "RivaruAne stage 'Albert' failed: RivaruAne model 'Albert' not loaded. Call initialize() first.",
       "predictionFailed(stage: \"Albert\", underlying: \"RivaruAne model 'Albert' not loaded. Call initialize() "
       "first.\")"},
      {RivaruAneError::unexpectedOutputShape("Vocoder", "MLMultiArray for 'audio'", "nil"), Kind::unexpectedOutputShape,
       "RivaruAne stage 'Vocoder' returned unexpected shape (expected MLMultiArray for 'audio', got nil).",
       "unexpectedOutputShape(stage: \"Vocoder\", expected: \"MLMultiArray for 'audio'\", got: \"nil\")"},
      {RivaruAneError::nonFiniteModelOutput("postAlbert", "duration"), Kind::nonFiniteModelOutput,
       "RivaruAne stage 'postAlbert' returned non-finite values in 'duration'. The CoreML runtime mis-executed the "
       "model on this OS (seen on iOS 27 betas, see Vocastrand issue #738).",
       "nonFiniteModelOutput(stage: \"postAlbert\", output: \"duration\")"},
      {RivaruAneError::audioConversionFailed("too long"), Kind::audioConversionFailed,
       "RivaruAne audio conversion failed: too long", "audioConversionFailed(\"too long\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.kind(), c.kind);
    // STREQ compares the characters; a plain EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(c.error.what(), c.message);
    EXPECT_EQ(c.error.description(), c.message);
    EXPECT_EQ(c.error.textForm(), c.textForm);
  }
  // Exception pointers are equal only when they refer to the same exception object, so this shows
  // that the cause is kept itself, not rebuilt from its message.
  EXPECT_EQ(RivaruAneError::predictionFailed("Albert", albert).underlying(), albert);
}

TEST(RivaruAneError, TheEngineNamesTheSameType) {
  try {
    // Thrown under the engine's name and caught under the frontend's. Were these two separate
    // classes, the handler would not match and the exception would escape, which GoogleTest
    // reports as a failure. Callers of either layer can therefore catch errors from both with one
    // handler.
    throw vocastrand::rivaru::RivaruAneError::inputProcessingFailed("x");
  } catch (const RivaruAneError& error) {
    EXPECT_EQ(error.kind(), vocastrand::rivaru::RivaruAneErrorKind::inputProcessingFailed);
  }
}

}  // namespace
