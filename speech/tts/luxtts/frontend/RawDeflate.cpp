/*
 * Converts bytes to and from raw DEFLATE data, which has no zlib header or checksum; the negative
 * window bits select that form on both sides. Inflating runs in a loop with a growing buffer
 * because the final size is unknown, while deflating needs one call into a buffer of the largest
 * possible size. Failures are thrown as std::runtime_error after the zlib state has been released.
 */
#include "speech/tts/luxtts/frontend/RawDeflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace vocastrand::luxtts {

std::string inflateRaw(std::string_view compressed) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::runtime_error("zlib could not start inflating");
  std::string inflated;
  // The minimum keeps the size above zero for empty input, so that doubling it works.
  inflated.resize(std::max<std::size_t>(compressed.size() * 4, 4096));
  std::size_t produced = 0;
  std::size_t consumed = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (produced == inflated.size()) inflated.resize(inflated.size() * 2);
    // zlib counts in uInt, so larger buffers are handed over in pieces. The pointers are set anew
    // each round because resize may have moved the output.
    const std::size_t inputChunk = std::min<std::size_t>(compressed.size() - consumed, UINT_MAX);
    const std::size_t outputChunk = std::min<std::size_t>(inflated.size() - produced, UINT_MAX);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + consumed));
    stream.avail_in = static_cast<uInt>(inputChunk);
    stream.next_out = reinterpret_cast<Bytef*>(inflated.data() + produced);
    stream.avail_out = static_cast<uInt>(outputChunk);
    status = inflate(&stream, Z_NO_FLUSH);
    consumed += inputChunk - stream.avail_in;
    produced += outputChunk - stream.avail_out;
    if (status == Z_STREAM_END) break;
    // Z_BUF_ERROR alone may just mean that more room or input is needed. It is final only when all
    // input is used and output room is left.
    const bool stuck = status == Z_BUF_ERROR && consumed == compressed.size() && produced < inflated.size();
    if ((status != Z_OK && status != Z_BUF_ERROR) || stuck) {
      const std::string reason = stuck ? "the stream ends early"
                                 : stream.msg != nullptr ? stream.msg
                                                         : "zlib error " + std::to_string(status);
      inflateEnd(&stream);
      throw std::runtime_error(reason);
    }
  }
  inflateEnd(&stream);
  inflated.resize(produced);
  return inflated;
}

std::string deflateRaw(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib could not start deflating");
  }
  // deflateBound covers the worst case for a single Z_FINISH call, so a status other than
  // Z_STREAM_END is an error, not a request for more room.
  std::string deflated(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
  stream.avail_out = static_cast<uInt>(deflated.size());
  const int status = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("zlib could not deflate the data");
  deflated.resize(stream.total_out);
  return deflated;
}

}  // namespace vocastrand::luxtts
