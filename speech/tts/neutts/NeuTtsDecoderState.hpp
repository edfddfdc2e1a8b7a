#pragma once
// How the NeuTTS synthesis reads model outputs and fills the decoder's state.
//
// The decode model's state is one float16 buffer per layer and kind, "kv_k_<l>" and "kv_v_<l>" for
// l = 0...27, of 1,048,576 values each. The prefill hands all 28 layers of keys ("kv_k") and of
// values ("kv_v") as float32, layer after layer; seeding narrows layer l's values into the start
// of its two buffers.

#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand::neutts {

enum class NeuTtsSynthesisErrorKind { missingOutput, noSpeechGenerated };

class NeuTtsSynthesisError : public ErrorFamily<NeuTtsSynthesisErrorKind> {
 public:
  // "Model output '<name>' missing or has unexpected type"
  static NeuTtsSynthesisError missingOutput(std::string name);
  // "The language model produced no speech tokens"
  static NeuTtsSynthesisError noSpeechGenerated();
  const std::string& name() const noexcept { return name_; }
  std::string textForm() const override;

 private:
  NeuTtsSynthesisError(Kind kind, std::string description, std::string name = {});
  std::string name_;
};

// Every element of a float16 or float32 array, in row-major order, as float32, into `values`
// (resized to the element count). Throws missingOutput("unexpected dataType <code>") for any other
// element type.
void readFloats(const platform::ml::MLMultiArray& array, std::vector<float>& values);
std::vector<float> floatBuffer(const platform::ml::MLMultiArray& array);

// Fills the 56 state buffers from the prefill's caches. Throws missingOutput naming "kv_k" or
// "kv_v" when that output is not dense float32 holding 28 layers, and naming the buffer ("kv_k_3")
// when a state buffer is missing, not float16 or smaller than one layer.
void seedState(platform::ml::MLState& state, const platform::ml::MLMultiArray& kvK,
               const platform::ml::MLMultiArray& kvV);

}  // namespace vocastrand::neutts
