#pragma once
// What the PocketTTS synthesis paths share: the model store a synthesizer operation works with,
// handed along explicitly as a Context (the engine binds its store around each call with
// withModelStore, and whatever the operation starts, such as a streaming generator's thread, takes
// the same Context along), and the audio frame every streaming path yields.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "speech/foundation/Channel.hpp"

namespace vocastrand::tts::pockettts {

class PocketTtsModelStore;

namespace PocketTtsSynthesizer {

// One Mimi decoder step of audio: 1920 mono samples at 24 kHz (80 ms).
struct AudioFrame {
  std::vector<float> samples;
  int frameIndex = 0;   // the flow-LM step within its text chunk, from 0
  int chunkIndex = 0;   // the text chunk within its utterance, from 0
  int chunkCount = 0;   // the chunks of that utterance
  std::optional<int> utteranceIndex;  // present in a session's frames only

  bool operator==(const AudioFrame&) const = default;
};

// A stream of frames as its consumer holds it: read with next() until it ends (or throws the
// generation's error); dropping it, or stopping a next() through its stop token, stops the
// generation behind it within one step.
using FrameStream = ChannelReader<AudioFrame>;

// The model store bound to one synthesizer call; absent outside withModelStore.
struct Context {
  std::shared_ptr<PocketTtsModelStore> modelStore;
};

// Runs `operation(context)` with the store bound and returns its result; its errors pass through.
template <class Operation>
decltype(auto) withModelStore(std::shared_ptr<PocketTtsModelStore> store, Operation&& operation) {
  const Context context{std::move(store)};
  return std::forward<Operation>(operation)(context);
}

// The bound store. Throws PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model
// store context.") when none is bound.
PocketTtsModelStore& requireModelStore(const Context& context);

}  // namespace PocketTtsSynthesizer

}  // namespace vocastrand::tts::pockettts
