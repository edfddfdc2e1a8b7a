/*
 * Computes SHA-1 and SHA-256 through OpenSSL's EVP interface, from memory or from a file read in
 * chunks. The one-call helpers each build a Digest, feed it and take its hex text, so every result
 * comes from a fresh context. The git blob functions do the same but feed a header first, as the
 * order of the bytes decides the hash. Once finalizeHex() has succeeded, further calls on that
 * object throw std::logic_error.
 */
#include "platform/crypto/Digest.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/core/DomainError.hpp"

namespace platform::crypto {

struct Digest::State {
  EVP_MD_CTX* context = nullptr;
  bool finished = false;
  ~State() { EVP_MD_CTX_free(context); }
};

Digest::Digest(Algorithm algorithm) : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  const EVP_MD* md = algorithm == Algorithm::sha256 ? EVP_sha256() : EVP_sha1();
  // If this throws, state_ is already built, so its destructor frees the context; EVP_MD_CTX_free
  // accepts null.
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, md, nullptr) != 1) {
    throw std::runtime_error("cannot start a message digest");
  }
}

// Defaulted here rather than in the header because unique_ptr needs the complete State to delete
// it.
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(const void* data, std::size_t size) {
  if (state_->finished) throw std::logic_error("digest already finalized");
  // An empty input is skipped, so a null pointer with size 0 does not reach OpenSSL.
  if (size > 0 && EVP_DigestUpdate(state_->context, data, size) != 1) {
    throw std::runtime_error("message digest update failed");
  }
}

void Digest::updateFromFile(const std::filesystem::path& file, std::stop_token stop) {
  std::FILE* stream = std::fopen(file.c_str(), "rb");
  if (stream == nullptr) {
    throw std::filesystem::filesystem_error("cannot open file for hashing", file,
                                            std::error_code(errno, std::generic_category()));
  }
  std::vector<char> buffer(fileChunkSize);
  for (;;) {
    if (stop.stop_requested()) {
      std::fclose(stream);
      throw platform::CancellationError();
    }
    const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), stream);
    if (count > 0) update(buffer.data(), count);
    // fread returns a short count only at the end of the file or on an error. A file of exactly 1
    // MiB fills the buffer once, then reads 0 bytes and ends here.
    if (count < buffer.size()) {
      const bool failed = std::ferror(stream) != 0;
      // Saved before fclose, which may overwrite errno.
      const int error = errno;
      std::fclose(stream);
      if (failed) {
        throw std::filesystem::filesystem_error("cannot read file for hashing", file,
                                                std::error_code(error, std::generic_category()));
      }
      return;
    }
  }
}

std::string Digest::finalizeHex() {
  if (state_->finished) throw std::logic_error("digest already finalized");
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, bytes, &length) != 1) throw std::runtime_error("message digest failed");
  state_->finished = true;
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: the byte 0xaf becomes "af".
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 0x0f];
  }
  return hex;
}

namespace {

std::string hashBuffer(Algorithm algorithm, std::string_view data) {
  Digest digest(algorithm);
  digest.update(data);
  return digest.finalizeHex();
}

std::string hashFile(Algorithm algorithm, const std::filesystem::path& file) {
  Digest digest(algorithm);
  digest.updateFromFile(file);
  return digest.finalizeHex();
}

}  // namespace

std::string sha256Hex(std::string_view data) { return hashBuffer(Algorithm::sha256, data); }
std::string sha1Hex(std::string_view data) { return hashBuffer(Algorithm::sha1, data); }
std::string sha256OfFile(const std::filesystem::path& file) { return hashFile(Algorithm::sha256, file); }
std::string sha1OfFile(const std::filesystem::path& file) { return hashFile(Algorithm::sha1, file); }

std::string gitBlobHeader(std::uint64_t size) {
  std::string header = "blob " + std::to_string(size);
  // The zero byte is part of the hashed header: size 12 gives "blob 12" plus the zero, 8 bytes in
  // all.
  header.push_back('\0');
  return header;
}

std::string gitBlobSHA1(std::string_view content) {
  Digest digest(Algorithm::sha1);
  digest.update(gitBlobHeader(content.size()));
  digest.update(content);
  return digest.finalizeHex();
}

std::string gitBlobSHA1OfFile(const std::filesystem::path& file) {
  // The header precedes the content, so the size must be known before the file is streamed.
  const auto size = std::filesystem::file_size(file);
  Digest digest(Algorithm::sha1);
  digest.update(gitBlobHeader(size));
  digest.updateFromFile(file);
  return digest.finalizeHex();
}

}  // namespace platform::crypto
