#pragma once
// For harnesses of readers that take a file or a folder: the input written to a file of this
// process's own, under $TMPDIR (default /tmp), replaced on every run and removed at exit; and an
// input that holds several files, separated by NUL bytes, taken apart.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzzsupport {

// The process's own folder, made on first use and removed with its contents at exit.
inline const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path folder = [] {
    const char* base = std::getenv("TMPDIR");
    auto path = std::filesystem::path(base && *base ? base : "/tmp") / ("corvane-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchFolder(), ignored);
    });
    return path;
  }();
  return folder;
}

// Replaces the file at `path` with `bytes`.
inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// For inputs that hold several files separated by NUL bytes: the next one (up to a NUL or the end);
// `rest` keeps what follows that NUL.
inline std::string_view nextPiece(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view piece = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return piece;
}

// Writes the input to `name` in the scratch folder and returns its path.
inline std::filesystem::path writeInput(const std::uint8_t* data, std::size_t size, const std::string& name) {
  const auto path = scratchFolder() / name;
  writeFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  return path;
}

}  // namespace fuzzsupport
