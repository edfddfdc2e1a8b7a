// Fuzzes the caption island's readers of the files that move its caption: the caption file
// (loadCaptions, decoded as the island decodes it), `marks` and `playpos` (voiceFile, then
// spokenChars and playedMicroseconds), and the caption step they feed. The input is the caption
// file, `marks` and `playpos`, separated by NUL bytes, after one byte that picks the island's shown
// and largest line counts. Checked: every chunk is one trimmed non-empty line and the chunk starts
// grow by at least 2; every sentence is non-empty and the sentence ends grow; a spoken position is
// finite and inside the chunks' text, and the same from marks parsed first; a played time is
// within its bound; the caption shown for that position (and for a position before, after and far
// beyond the text) splits one sentence: its rest is an end of the sentence and its spoken part the
// beginning before it, or "…" and a shortened end of that beginning; the island grows only up to
// its largest line count.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include <QStringDecoder>

#include "fuzz/FuzzFile.hpp"
#include "island/Captions.hpp"
#include "island/MediaControls.hpp"
#include "island/StateFiles.hpp"
#include "island/Text.hpp"

using namespace corvane::island;

namespace {

// The island reads `marks` and `playpos` from its state folder: Corvane in $XDG_DATA_HOME, here
// the scratch folder (set before the folder is first asked for).
const std::filesystem::path& stateFolder() {
  static const std::filesystem::path folder = [] {
    ::setenv("XDG_DATA_HOME", fuzzsupport::scratchFolder().c_str(), 1);
    std::filesystem::create_directories(fuzzsupport::scratchFolder() / "Corvane");
    return fuzzsupport::scratchFolder() / "Corvane";
  }();
  return folder;
}

void checkState(const CaptionState& state) {
  if (state.chunkStart.size() != state.chunks.size() + 1 || state.chunkStart.front() != 0) __builtin_trap();
  for (std::size_t i = 0; i < state.chunks.size(); ++i) {
    const QString& chunk = state.chunks[i];
    if (chunk.isEmpty() || chunk.contains(u'\n') || trimSpacesAndTabs(chunk) != chunk) __builtin_trap();
    if (state.chunkStart[i + 1] < state.chunkStart[i] + 2) __builtin_trap();
  }
  std::int64_t end = 0;
  for (const Sentence& sentence : state.sentences) {
    if (sentence.text.isEmpty() || sentence.end <= end) __builtin_trap();
    end = sentence.end;
  }
}

// The caption at position `x` splits one sentence (the one the step remembers).
void checkStep(const CaptionState& state, double x, std::int64_t shownLines, int maxLines, CaptionMemory& memory) {
  const auto linesFor = [](const QString& text) { return static_cast<int>(text.size() / 24) + 1; };
  const auto frame = captionStep(state, x, shownLines, maxLines, memory, linesFor);
  if (state.sentences.empty() != !frame.has_value()) __builtin_trap();
  if (!frame) return;
  const QString& text = memory.lastSentence;
  bool known = false;
  for (const Sentence& sentence : state.sentences) known = known || sentence.text == text;
  if (!known || !text.endsWith(frame->rest)) __builtin_trap();
  const QString before = text.first(text.size() - frame->rest.size());
  const QString ellipsis = QStringLiteral("\u2026");
  const bool shortened = frame->spoken.startsWith(ellipsis) && frame->spoken != before;
  if (shortened ? !before.endsWith(frame->spoken.mid(1)) : frame->spoken != before) __builtin_trap();
  if (frame->growTo && (*frame->growTo > maxLines || *frame->growTo <= shownLines)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::int64_t shownLines = 2 + (data[0] & 7);
  const int maxLines = 2 + (data[0] >> 3 & 7);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view captionBytes = fuzzsupport::nextPiece(rest);
  fuzzsupport::writeFile(stateFolder() / "marks", fuzzsupport::nextPiece(rest));
  fuzzsupport::writeFile(stateFolder() / "playpos", rest);

  // As the island's caption tick decodes the caption file: text that is no UTF-8 counts as none.
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString captionText = decoder.decode(QByteArrayView(captionBytes.data(), static_cast<qsizetype>(captionBytes.size())));
  if (decoder.hasError()) captionText.clear();
  CaptionState state;
  loadCaptions(state, captionText);
  checkState(state);
  if (loadCaptions(state, captionText)) __builtin_trap();  // the same text changes nothing

  const QString marks = voiceFile(QStringLiteral("marks"), marksFileBytes);
  const QString playpos = voiceFile(QStringLiteral("playpos"), playposFileBytes);
  const auto reached = spokenChars(state, marks, playpos);
  if (spokenChars(state, parseMarks(marks), playpos) != reached) __builtin_trap();
  if (reached && !(*reached >= 0 && *reached <= static_cast<double>(state.chunkStart.back()))) __builtin_trap();
  if (const auto played = playedMicroseconds(playpos); played && (*played < 0 || *played > 1'000'000'000'000'000)) {
    __builtin_trap();
  }

  CaptionMemory memory;
  const double last = static_cast<double>(state.chunkStart.back());
  for (const double x : {reached.value_or(0.0), -1.0, last + 1, 1e300, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
    checkStep(state, x, shownLines, maxLines, memory);
  }
  return 0;
}
