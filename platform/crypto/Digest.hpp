#pragma once
// Streaming message digests (SHA-256, SHA-1) of buffers and files, and the git blob id of a file.
// Files are hashed in 1 MiB chunks, so memory does not grow with their size. Digests are rendered
// as lower-case hexadecimal text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace platform::crypto {

enum class Algorithm { sha256, sha1 };

// One running digest. Feed it with update(), then read the result once with finalizeHex().
class Digest {
 public:
  explicit Digest(Algorithm algorithm);
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // Feeds the whole file, 1 MiB at a time. Throws std::filesystem::filesystem_error when the
  // file cannot be opened or read (the error code tells a missing file apart), and
  // platform::CancellationError when a stop is requested through `stop` (checked before each
  // chunk; the digest must not be used afterwards).
  void updateFromFile(const std::filesystem::path& file, std::stop_token stop = {});
  // The digest as lower-case hex ("%02x" per byte). The digest cannot be updated afterwards.
  std::string finalizeHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

inline constexpr std::size_t fileChunkSize = 1'048'576;

std::string sha256Hex(std::string_view data);
std::string sha1Hex(std::string_view data);
std::string sha256OfFile(const std::filesystem::path& file);
std::string sha1OfFile(const std::filesystem::path& file);

// The git blob header for content of `size` bytes: "blob <size>\0".
std::string gitBlobHeader(std::uint64_t size);
// The git blob id (SHA-1 over the blob header and the content), as `git hash-object` prints it.
std::string gitBlobSHA1(std::string_view content);
// The same for a file, with the header built from the file's current size.
std::string gitBlobSHA1OfFile(const std::filesystem::path& file);

}  // namespace platform::crypto
