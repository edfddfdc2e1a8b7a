#pragma once
// Reads of "the data available now" from an input of raw PCM (standard input or a raw file).

#include <chrono>
#include <cstddef>
#include <vector>

namespace corvane::player {

// The longest read: 8 MiB, nearly three minutes of 24-kHz 16-bit audio, so one buffer never holds
// a whole long file.
inline constexpr std::size_t longestRead = 8 << 20;

// How far the raw input is read ahead of what the chain has rendered: a minute of audio, far more
// than any output buffer. An input that comes faster than it plays (a raw file, a long stream
// piped in) is then read as it is played, never held whole.
inline constexpr std::chrono::seconds readAhead{60};
// How often a reader held back looks again at what is left to render.
inline constexpr std::chrono::milliseconds readAheadLook{100};

// Reads the data available now from `input` into the front of `chunk` (grown as needed): one read
// that waits for at least a byte, then, without waiting again, what the input says it still holds
// (the bytes queued in a pipe, the rest of a regular file), up to `longest` bytes in all. Returns
// the bytes read, 0 at the end of input. Throws std::system_error when the input cannot be read.
std::size_t readAvailable(int input, std::vector<char>& chunk, std::size_t longest = longestRead);

}  // namespace corvane::player
