// Steps every text function of the C interface shares: reading and validating the input and
// handing the result out as a library-owned string.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace nemo {

// The text up to its NUL when it is non-null, well-formed UTF-8; nothing otherwise.
std::optional<std::string_view> read_text(const char* text);

// A new NUL-terminated copy for the caller (released with nemo_free_string), or NULL when the
// result holds a NUL byte.
char* hand_out(std::string_view result);

// Runs one text function: NULL or ill-formed text gives NULL, otherwise the routine's result.
// A failure inside (memory running out on a huge text) is NULL too: no exception may cross the
// C interface, where it would end the calling process.
template <typename Routine>
char* run_text_function(const char* text, Routine&& routine) noexcept {
  try {
    const std::optional<std::string_view> input = read_text(text);
    if (!input) return nullptr;
    return hand_out(routine(*input));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace nemo
