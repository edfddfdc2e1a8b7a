/*
 * Plays upstream audio faster or slower at unchanged pitch, using a Rubber Band library loaded at
 * run time. prepare() fixes the rate, builds a stretcher unless the rate is 1, and primes it with
 * silence. render() then pulls input and feeds it in until the start delay is dropped and enough
 * output is ready. Without a stretcher, or in bypass, input passes straight through. The frame
 * mappings follow the same condition and the same fixed rate, so positions agree with what is
 * rendered.
 */
#include "platform/audio/TimePitch.hpp"

#include <dlfcn.h>
#include <rubberband/rubberband-c.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace platform::audio {

namespace {
// Input is pulled from upstream in blocks of this size (or what the stretcher asks for).
constexpr std::uint32_t defaultPullSize = 256;

// Each call as the library's header declares it, looked up by its name.
template <class Call, class Declared>
void lookUp(void* library, const std::string& file, const char* name, Call& call, Declared) {
  // dlsym() returns an untyped pointer, so the cast below would hide a wrong signature. The
  // unnamed last parameter is there only to supply the header's type for this comparison.
  static_assert(std::is_same_v<Call, Declared>, "the call's type differs from the library's declaration");
  call = reinterpret_cast<Call>(dlsym(library, name));
  if (!call) throw AudioEngineError("the time-stretch library " + file + " has no " + name);
}
}  // namespace

// Ties the file name to the API of the header compiled against: a major version of 2 gives
// "librubberband.so.2".
std::string rubberBandLibrary() { return "librubberband.so." + std::to_string(RUBBERBAND_API_MAJOR_VERSION); }

RubberBandCalls loadRubberBand(const std::string& file) {
  // RTLD_NOW resolves the library's symbols here, so a broken installation fails now and not in
  // the middle of rendering. The handle is not closed, which keeps the returned function pointers
  // valid for the rest of the process.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    throw AudioEngineError("cannot load the time-stretch library " + file + " (needed at a speed other than 1): " +
                           (reason ? reason : "unknown reason"));
  }
  RubberBandCalls calls{};
  lookUp(library, file, "rubberband_new", calls.create, &rubberband_new);
  lookUp(library, file, "rubberband_delete", calls.destroy, &rubberband_delete);
  lookUp(library, file, "rubberband_set_max_process_size", calls.setMaxProcessSize, &rubberband_set_max_process_size);
  lookUp(library, file, "rubberband_get_samples_required", calls.samplesRequired, &rubberband_get_samples_required);
  lookUp(library, file, "rubberband_get_preferred_start_pad", calls.preferredStartPad,
         &rubberband_get_preferred_start_pad);
  lookUp(library, file, "rubberband_get_start_delay", calls.startDelay, &rubberband_get_start_delay);
  lookUp(library, file, "rubberband_process", calls.process, &rubberband_process);
  lookUp(library, file, "rubberband_available", calls.available, &rubberband_available);
  lookUp(library, file, "rubberband_retrieve", calls.retrieve, &rubberband_retrieve);
  return calls;
}

// A stretcher of the library loaded for the process (the first one made loads it).
struct TimePitch::Stretcher {
  // The final 1.0 is the pitch scale, so only the duration changes. When creation fails the
  // constructor throws and the destructor does not run, so destroy() never sees a null state.
  Stretcher(unsigned sampleRate, unsigned channels, int options, double timeRatio)
      : calls(library()), state(calls.create(sampleRate, channels, options, timeRatio, 1.0)) {
    if (!state) throw AudioEngineError("the time-stretch library could not make a stretcher");
  }
  ~Stretcher() { calls.destroy(state); }
  Stretcher(const Stretcher&) = delete;
  Stretcher& operator=(const Stretcher&) = delete;

  static const RubberBandCalls& library() {
    // Loaded once; a failure throws out of the initialisation, so the next start tries again.
    static const RubberBandCalls calls = loadRubberBand(rubberBandLibrary());
    return calls;
  }

  void setMaxProcessSize(std::size_t samples) { calls.setMaxProcessSize(state, static_cast<unsigned>(samples)); }
  std::size_t getSamplesRequired() const { return calls.samplesRequired(state); }
  std::size_t getPreferredStartPad() const { return calls.preferredStartPad(state); }
  std::size_t getStartDelay() const { return calls.startDelay(state); }
  void process(const float* const* input, std::size_t samples, bool final) {
    calls.process(state, input, static_cast<unsigned>(samples), final ? 1 : 0);
  }
  int available() const { return calls.available(state); }
  std::size_t retrieve(float* const* output, std::size_t samples) {
    return calls.retrieve(state, output, static_cast<unsigned>(samples));
  }

  // Must stay declared before `state`: members are initialised in declaration order, and `state`
  // is created through these calls.
  const RubberBandCalls& calls;
  RubberBandState_* state;
};

TimePitch::TimePitch() = default;
TimePitch::~TimePitch() = default;

void TimePitch::setRate(float rate) noexcept {
  // clamp() would let NaN through, so a rate that is not finite becomes normal speed first.
  if (!std::isfinite(rate)) rate = 1.0f;
  rate_ = std::clamp(rate, minimumRate, maximumRate);
}

void TimePitch::prepare(const AudioFormat& format, std::uint32_t maximumFrames) {
  AudioEffectNode::prepare(format, maximumFrames);
  // A copy for as long as this preparation lasts. A later setRate() changes only rate_ and has no
  // effect on the sound or the frame mappings until prepare() runs again.
  activeRate_ = rate_;
  stretcher_.reset();
  toDiscard_ = 0;
  // At normal speed the old stretcher is already gone and none is made, so the library need not
  // even be installed.
  if (activeRate_ == 1.0f) return;

  // R3 ("finer") engine with its short window: clear speech at a modest CPU cost and delay.
  const int options = RubberBandOptionProcessRealTime | RubberBandOptionEngineFiner | RubberBandOptionWindowShort;
  // The time ratio is output duration over input duration, the inverse of the speed: rate 2 gives
  // 0.5.
  stretcher_ = std::make_unique<Stretcher>(static_cast<unsigned>(format.sampleRate), format.channelCount, options,
                                           1.0 / activeRate_);
  pullSize_ = std::max<std::uint32_t>(defaultPullSize, 1);
  // The library accepts this setting only before the first process() call, so it has to precede
  // the silent pad below.
  stretcher_->setMaxProcessSize(std::max<std::size_t>(pullSize_, stretcher_->getSamplesRequired()));
  // One set of buffers serves three uses: the silent pad, input pulled from upstream, and output
  // thrown away. Sizing it here spares render() any allocation of its own.
  scratch_.assign(format.channelCount, std::vector<float>(std::max<std::size_t>(
                                           {pullSize_, maximumFrames, stretcher_->getSamplesRequired()})));
  scratchPlanes_.clear();
  // These pointers go stale if a plane of scratch_ is ever resized, so rebuild them together.
  for (auto& plane : scratch_) scratchPlanes_.push_back(plane.data());
  outputPlanes_.assign(format.channelCount, nullptr);

  // Align output with input: feed the preferred silent pad, then drop the start delay.
  std::size_t pad = stretcher_->getPreferredStartPad();
  toDiscard_ = stretcher_->getStartDelay();
  for (auto& plane : scratch_) std::fill(plane.begin(), plane.end(), 0.0f);
  // The pad may be longer than a plane: 1000 frames with planes of 512 go in as 512 and then 488.
  while (pad > 0) {
    const std::size_t block = std::min(pad, scratch_.front().size());
    stretcher_->process(scratchPlanes_.data(), block, false);
    pad -= block;
  }
}

// `frames` must not exceed toDiscard_, or the unsigned subtraction would wrap around. Retrieved
// samples overwrite the scratch planes, so no pulled input may be waiting there.
void TimePitch::discard(std::size_t frames) {
  while (frames > 0) {
    const std::size_t block = std::min(frames, scratch_.front().size());
    const std::size_t got = stretcher_->retrieve(scratchPlanes_.data(), block);
    // The library may hand over less than asked. What is still owed stays in toDiscard_ for the
    // next pass of render().
    if (got == 0) break;
    frames -= got;
    toDiscard_ -= got;
  }
}

void TimePitch::render(std::uint32_t frames, float* const* channels) {
  if (!stretcher_ || bypass()) {
    renderInput(frames, channels);
    return;
  }
  // Each pass drops start delay, stops, or feeds more input. Asked for 512 frames with 300 to drop
  // and 700 available, it drops 300, finds 400 left, and pulls input until at least 512 are ready.
  for (;;) {
    const int available = stretcher_->available();
    if (toDiscard_ > 0 && available > 0) {
      discard(std::min<std::size_t>(toDiscard_, static_cast<std::size_t>(available)));
      // Discarding changed the available count, so it has to be read again before deciding.
      continue;
    }
    if (toDiscard_ == 0 && available >= static_cast<int>(frames)) break;
    std::size_t required = stretcher_->getSamplesRequired();
    // At least pullSize_ frames even when the stretcher reports that it needs 0, so every pull
    // moves the loop forward; at most what a scratch plane holds.
    const auto pull = static_cast<std::uint32_t>(
        std::min<std::size_t>(std::max<std::size_t>(required, pullSize_), scratch_.front().size()));
    renderInput(pull, scratchPlanes_.data());
    stretcher_->process(scratchPlanes_.data(), pull, false);
  }
  std::size_t got = 0;
  while (got < frames) {
    // A retrieve may return only part of the request, so each round writes behind the frames
    // already delivered.
    for (std::uint32_t c = 0; c < format_.channelCount; ++c) outputPlanes_[c] = channels[c] + got;
    const std::size_t n = stretcher_->retrieve(outputPlanes_.data(), frames - got);
    if (n == 0) break;
    got += n;
  }
  // Fills a shortfall with silence, so the caller never hears stale buffer content; with got equal
  // to frames it writes nothing.
  for (std::uint32_t c = 0; c < format_.channelCount; ++c) std::memset(channels[c] + got, 0, sizeof(float) * (frames - got));
}

// At rate 2, input frame 1000 is heard at output frame 500. The start delay needs no term here
// because render() drops it.
double TimePitch::outputFrameFor(double inputFrame) const {
  if (!stretcher_ || bypass()) return inputFrame;
  return inputFrame / activeRate_;
}

// The inverse of outputFrameFor(): at rate 2, output frame 500 comes from input frame 1000. Both
// must test the same condition, or positions would not convert back.
double TimePitch::inputFrameFor(double outputFrame) const {
  if (!stretcher_ || bypass()) return outputFrame;
  return outputFrame * activeRate_;
}

}  // namespace platform::audio
