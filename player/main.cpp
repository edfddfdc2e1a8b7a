// purlsound: plays raw 16-bit 24 kHz mono PCM from standard input or a raw PCM file, or one
// audio file, through the levelling chain, publishes its play position, and exits once everything
// has been heard. It prints nothing while all goes well; the exit status is 0 when done, 1 on an
// unreadable file (a folder too) or input, a position file path that holds something other than a
// regular file or whose folder is missing, an engine failure or a sound server that stops taking
// audio, 2 for an unknown option. Why it failed is said on standard error and in the system log
// (journalctl -t purlsound); an option value out of range or unreadable is said too, with the
// value used instead.

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "corvane/Version.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PulseOutput.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/DomainError.hpp"
#include "platform/core/StandardOutput.hpp"
#include "player/InputRead.hpp"
#include "player/Options.hpp"
#include "player/Player.hpp"
#include "player/PositionFile.hpp"
#include "player/StallWatch.hpp"
#include "player/StreamDecoder.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace {

using namespace corvane::player;
namespace audio = platform::audio;

// The exit status, set once from whichever thread finishes first.
class ExitLatch {
 public:
  void set(int status) {
    std::lock_guard lock(mutex_);
    if (!status_) status_ = status;
    changed_.notify_all();
  }
  int wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return status_.has_value(); });
    return *status_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<int> status_;
};

[[noreturn]] void fail(const std::string& reason);

// Feeds raw PCM from `input` (standard input, or a raw file named `name`) until its end. Each read
// of the data available now becomes one buffer: an input that is all there already (a file) is read
// in buffers of longestRead, and a stream arriving through a pipe plays as it comes. While more
// than readAhead of audio waits to be rendered nothing more is read, so the audio held stays
// bounded whatever the input's length. An input that cannot be read is said, and the player gives
// up (what was heard was not all there was).
void readPcm(int input, const std::string& name, Player& player, const audio::AudioFormat& format) {
  StreamDecoder decoder(format);
  std::vector<char> chunk;
  const auto mostAhead = static_cast<std::int64_t>(readAhead.count()) * static_cast<std::int64_t>(format.sampleRate);
  platform::Clock& clock = platform::currentClock();
  for (;;) {
    while (player.framesToRender() > mostAhead) clock.sleepFor(readAheadLook);
    std::size_t n = 0;
    try {
      n = readAvailable(input, chunk);
    } catch (const std::system_error& error) {
      fail("cannot read " + name + ": " + std::strerror(error.code().value()));
    }
    if (n == 0) {  // end of input
      player.endOfInput();
      return;
    }
    if (auto buffer = decoder.append(std::string_view(chunk.data(), n))) player.play(std::move(buffer));
  }
}

[[noreturn]] void leave(int status) { ::_exit(status); }

// The heap the player works in. The audio is held in buffers, one for each read of the input (a
// pipe's arrivals, mostly under 64 KiB each, or a whole short input), freed as they are heard: those
// under 4 MiB come from the heap, not each mapped and unmapped by itself (every
// unmapping stops each core the process ran on to flush its address cache), and what is freed is
// kept for the buffers read later instead of being handed back. One heap for all threads: each
// thread that allocates would otherwise map an arena of its own. Its first 2 MiB (some twenty
// seconds of audio at 24 kHz, the output's blocks and the chain) are faulted in with one call:
// page by page each first touch is a trap, some 50 microseconds on a virtual machine (a thousand
// times what rendering a page of audio costs), where one call fills them at about one each. A
// kernel without MADV_POPULATE_WRITE (before 5.14) faults them in as they are used.
void prepareHeap() {
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  ::mallopt(M_ARENA_MAX, 1);
  constexpr std::size_t reserve = 2 << 20;
  void* block = std::malloc(reserve);
  if (!block) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + reserve) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  std::free(block);  // kept at the heap's top (under the trim threshold) for what follows
}

// How long the playback clock may stand still while audio waits for the sound server. It is looked
// at every half of that (a stall is told 5 to 7.5 s after the clock stopped): each look wakes the
// process, a tenth of a millisecond or more on a busy or virtual machine, and a finer look would
// give no earlier answer that matters.
constexpr auto stallLimit = std::chrono::seconds(5);
constexpr auto stallLook = std::chrono::milliseconds(2500);

// The sound server's buffer. While input still arrives it is a quarter second: a longer one would
// render further ahead of what is heard and so run into gaps the input has not filled yet. Once the
// whole input is queued nothing can starve: it holds what was left to render then, up to four
// seconds (the sink then renders 1.75 s at each wake-up instead of 62 ms), and keeps that length
// to the end: the output writes nothing past the end of the sound (Player::soundEnd), so a long
// buffer holds no silence that would delay the exit, and shrinking it as the end nears would only
// cost the sound server changes of its latency. (A stop ends the stream at once, whatever it holds.)
constexpr auto streamingBuffer = std::chrono::milliseconds(250);
constexpr auto queuedInputBuffer = std::chrono::milliseconds(4000);

class BufferTarget {
 public:
  BufferTarget(Player& player, const audio::AudioFormat& format) : player_(player), format_(format) {}

  // The writing thread only.
  std::chrono::milliseconds operator()() {
    if (!player_.inputEnded()) return streamingBuffer;
    if (!queued_) {
      const double seconds = double(player_.framesToRender()) / format_.sampleRate / player_.timePitch().rate();
      queued_ = std::clamp(std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)), streamingBuffer,
                           queuedInputBuffer);
    }
    return *queued_;
  }

 private:
  Player& player_;
  audio::AudioFormat format_;
  std::optional<std::chrono::milliseconds> queued_;  // the length chosen once the input had ended
};

// Says what went wrong on standard error and in the system log (a machine without a journal or
// syslog still shows it).
void say(const std::string& reason) {
  vocastrand::AppLogger("Purlsound").error(reason);
  std::fprintf(stderr, "purlsound: %s\n", reason.c_str());
}

// Says why the player gives up, then leaves with status 1.
[[noreturn]] void fail(const std::string& reason) {
  say(reason);
  leave(1);
}

// A file read as raw PCM by its name: *.raw, *.pcm, *.s16.
bool rawPcmName(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".raw" || extension == ".pcm" || extension == ".s16";
}

}  // namespace

int main(int argc, char** argv) {
  prepareHeap();
  vocastrand::AppLogger::setMirrorsToConsole(false);
  const Options options = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (options.help) {
    std::fputs(usageText, stdout);
    return platform::standardOutputWritten("purlsound") ? 0 : 1;
  }
  if (options.version) {
    std::fputs(corvane::versionLine("purlsound").c_str(), stdout);
    return platform::standardOutputWritten("purlsound") ? 0 : 1;
  }
  if (!options.unknown.empty()) {
    std::fprintf(stderr, "purlsound: unknown option %s\n%s", options.unknown.front().c_str(), usageText);
    return 2;
  }
  for (const std::string& warning : options.warnings) std::fprintf(stderr, "purlsound: %s\n", warning.c_str());

  // A position file whose folder is missing could never be written: the reply would play while
  // its captions wait for a position that does not come.
  if (options.posFile) {
    const std::filesystem::path folder = std::filesystem::path(*options.posFile).parent_path();
    std::error_code folderCheck;
    if (!folder.empty() && !std::filesystem::is_directory(folder, folderCheck)) {
      fail("the position file " + *options.posFile + " cannot be written: its folder " + folder.string() + " is missing");
    }
  }
  if (options.posFile && !positionFileReplaceable(*options.posFile)) {
    fail("the position file " + *options.posFile + " is not a regular file; it is left alone");
  }

  std::unique_ptr<audio::AudioFileReader> file;
  int rawInput = STDIN_FILENO;
  if (options.path) {
    const std::filesystem::path path(*options.path);
    // A folder opens and reads as nothing at all: it would play as empty audio.
    std::error_code folderCheck;
    if (std::filesystem::is_directory(path, folderCheck)) fail("cannot open " + *options.path + ": it is a folder");
    bool raw = rawPcmName(path);
    if (!raw) {
      try {
        file = std::make_unique<audio::AudioFileReader>(path);
      } catch (const platform::DomainError& error) {
        // A file without an extension that is no audio file is raw PCM, as the player's input is.
        raw = !path.has_extension() && error.code() == audio::audioFileUnrecognisedFormat;
        if (!raw) fail("cannot open " + *options.path + ": " + error.what());
      } catch (const std::exception& error) {
        fail("cannot open " + *options.path + ": " + error.what());
      }
    }
    if (raw) {
      rawInput = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (rawInput < 0) fail("cannot open " + *options.path + ": " + std::strerror(errno));
    }
  }
  const audio::AudioFormat format = file ? file->processingFormat() : audio::standardFormat(24000, 1);

  ExitLatch latch;
  std::optional<Player> player;
  // Connecting and the final drain wait on the server even when no buffer is pending.
  std::atomic<bool> serverBusy{true};
  std::atomic<Player*> watched{nullptr};
  std::jthread watch([&](std::stop_token stop) {
    StallWatch stall(stallLimit);
    platform::Clock& clock = platform::currentClock();
    do {
      Player* const playing = watched.load();
      const std::int64_t playhead = playing ? playing->playerNode().renderPlayhead() : 0;
      // Audio waits for the server while scheduled frames are still to be rendered. Once all of it
      // is rendered and written the server holds it, and the player waits for the listener only:
      // the end of a long input plays out of a buffer of seconds with the render clock still.
      const bool waiting = serverBusy || (playing && playing->framesToRender() > 0);
      if (stall.stalled(clock.now(), playhead, waiting)) {
        fail("the sound server has taken no audio for " + std::to_string(stallLimit.count()) + " s");
      }
    } while (clock.sleepFor(stallLook, stop));
  });
  audio::PulseOutput* pulse = nullptr;  // owned by the engine
  try {
    player.emplace(options, format, [&](int status) { latch.set(status); });
    watched = &*player;
    auto output = std::make_unique<audio::PulseOutput>("corvane", streamingBuffer);
    pulse = output.get();
    output->setSilentLeadIn(Player::leadIn);
    output->setBufferTarget(BufferTarget(*player, format));
    output->setSoundEnd([&] { return player->soundEnd(); });
    // Once audio waits behind the lead-in the buffer may grow: the sink need not run at the short
    // start buffer's latency while the lead-in plays out.
    player->setAudioQueued([pulse] { pulse->soundQueued(); });
    // How the writing thread's realtime priority was set, or why it plays without one.
    output->setPriorityReport(
        [](const audio::RealtimeGrant& grant) { vocastrand::AppLogger("Purlsound").notice(grant.describe()); });
    player->engine().setOutput(std::move(output));
    player->engine().setFailureHandler([&] {
      say("the sound output failed while playing");
      latch.set(1);
    });
    player->start();
    serverBusy = false;
  } catch (const std::exception& error) {
    fail(std::string("cannot start the sound output: ") + error.what());
  }

  std::jthread ticker;
  if (options.posFile) {
    ticker = std::jthread([&](std::stop_token stop) {
      platform::Clock& clock = platform::currentClock();
      auto next = clock.now();
      do {
        player->tick();
        next += std::chrono::milliseconds(50);
      } while (clock.sleepFor(next - clock.now(), stop));
    });
  }

  if (file) {
    // The whole file is one buffer; a file beyond 32-bit frame counts cannot be one and is refused.
    const auto length = static_cast<std::uint64_t>(std::max<std::int64_t>(file->length(), 0));
    std::shared_ptr<audio::AudioPCMBuffer> buffer = audio::makeBuffer(format, length);
    if (!buffer) fail("cannot play " + *options.path + " as one buffer: " + std::to_string(length) + " frames");
    try {
      file->read(*buffer, buffer->frameCapacity());
    } catch (const std::exception& error) {
      fail("cannot read " + *options.path + ": " + error.what());
    }
    player->play(std::move(buffer));
    player->endOfInput();
  } else {
    std::thread(readPcm, rawInput, options.path.value_or("standard input"), std::ref(*player), format).detach();
  }

  const int status = latch.wait();
  if (status == 0) {
    ticker = {};     // stops and joins the tick
    player->tick();  // the final position: everything has been heard
    serverBusy = true;
    // The device plays out its last block; the stream is left open for the end of the process to
    // close (the server is then told at once, as by a disconnect).
    pulse->playOut();
  }
  // How well the stream was kept fed: each underrun was a stretch of silence the listener heard.
  const std::int64_t underruns = player->engine().outputUnderruns();
  const std::string played = "played " + std::to_string(player->framesHeard() / std::int64_t(format.sampleRate)) +
                              " s with " + std::to_string(underruns) + (underruns == 1 ? " underrun" : " underruns");
  if (underruns > 0) {
    vocastrand::AppLogger("Purlsound").warning(played);
  } else {
    vocastrand::AppLogger("Purlsound").notice(played);
  }
  leave(status);
}
