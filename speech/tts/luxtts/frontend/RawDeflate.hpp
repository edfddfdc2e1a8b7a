#pragma once
// Raw DEFLATE streams (RFC 1951: no zlib header or trailer) through zlib.

#include <stdexcept>
#include <string>
#include <string_view>

namespace vocastrand::luxtts {

// The inflated bytes, grown into one buffer. Throws std::runtime_error with zlib's reason when the
// stream is damaged or ends early.
std::string inflateRaw(std::string_view compressed);
// The bytes as one raw DEFLATE stream at the best compression. Throws std::runtime_error when
// zlib fails.
std::string deflateRaw(std::string_view bytes);

}  // namespace vocastrand::luxtts
