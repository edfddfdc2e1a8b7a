#pragma once
// A tiny LuxTTS repository for tests and benchmarks, written with ModelForge under the real
// feature names, data types and shapes:
//
//   tokens.txt     "_" 0, " " 1, "," 2, "." 3, "!" 4, and the letters a ... z as 10 ... 35.
//   config.json    "{}" (present only; the engine does not read it).
//   <v>/TextEncoder  "token_embeds" [1, 256, 100]: every row holds 5 in channel 2 and
//                    0.01 x its token id in channels 3 ... 99; channels 0 and 1 are 0.
//   <v>/FmDecoder    "v" [1, 1024, 100] = text_condition, plus in channel 3 the mean of
//                    speech_condition's first row (the first prompt frame's scaled features). With
//                    a constant velocity the four anchored Euler steps end at noise + v, so
//                    channels 0 and 1 of a generated frame keep their noise, channel 2 is noise + 5
//                    and channel 3 noise + 0.01 id + that mean.
//   vocoder/VocoderB "audio" [1, B x 512]: a 1-kHz square wave of amplitude 0.5 at 48 kHz plus
//                    0.001 x (mel[0][0][0] + mel[0][3][0]), with silent gaps of 9,600 samples (200 ms) put into
//                    the first (g - 1) x 512 samples, g being the count of frames whose channel 2
//                    is positive (the generated ones; the padding is ln(1e-7)): a gap starting at
//                    a quarter of that length when channel 0 of generated frame 0 is positive, and
//                    one starting at three fifths when channel 1 is. Which passes have gaps thus
//                    follows from the noise that the seed gives those two values.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class FakeHub;

inline constexpr const char* luxTtsRemoteRepo = "Orvantide/luxtts-coreml";

// Writes the repository (variant folders listed, e.g. {"gpu"}) into `folder`; returns it.
std::filesystem::path writeLuxTtsRepository(const std::filesystem::path& folder,
                                            const std::vector<std::string>& variants = {"gpu"});

// The number of silent gaps the forged vocoder puts into a pass of `promptFrames` prompt frames
// drawn with `seed`.
int luxTtsForgedGapCount(std::uint64_t seed, int promptFrames);

// Publishes a written repository on the hub.
void publishLuxTts(const FakeHub& hub, const std::filesystem::path& folder);

}  // namespace testsupport
