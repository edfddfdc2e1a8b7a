#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding) decoding that skips every character outside the
// alphabet and the padding sign, such as line breaks and spaces, as parameter files that wrap
// their base64 text need.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vocastrand {

// The decoded bytes, or nothing when what remains after skipping is not whole base64: its length
// is not a multiple of 4, or padding stands anywhere but in the last one or two places.
// An empty text decodes to no bytes.
std::optional<std::vector<std::uint8_t>> decodeBase64IgnoringUnknown(std::string_view text);

}  // namespace vocastrand
