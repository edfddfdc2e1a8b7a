// The copy of torch's CPU library the model runtime's module opens: without OpenCV, FFmpeg and
// OpenCL among its needed libraries, yet with every symbol resolved; and no copy at all when
// dropping them would leave a symbol unresolved.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace fs = std::filesystem;

namespace {

testsupport::ProcessResult trim(const fs::path& library, const fs::path& folder, const fs::path& stamp) {
  return testsupport::runProcess({"bash", (testsupport::sourceDir() / "scripts/trim-torch-library").string(),
                                  library.string(), folder.string(), stamp.string()});
}

std::string neededLibraries(const fs::path& library) {
  const testsupport::ProcessResult dump = testsupport::runProcess({"objdump", "-p", library.string()});
  EXPECT_EQ(dump.exitStatus, 0) << dump.standardError;
  std::string needed;
  std::size_t at = 0;
  while ((at = dump.standardOutput.find("NEEDED", at)) != std::string::npos) {
    const std::size_t end = dump.standardOutput.find('\n', at);
    needed += dump.standardOutput.substr(at, end - at) + "\n";
    at = end;
  }
  return needed;
}

}  // namespace

// The build's copy, beside the module: named by the soname, none of the dropped libraries left,
// everything else torch needs kept, and every symbol still resolves.
TEST(TrimTorchLibrary, TheBuildsCopyNeedsNoImageOrVideoLibraryAndResolvesEverySymbol) {
  const fs::path copy = testsupport::trimmedTorchLibrary();
  ASSERT_TRUE(fs::is_regular_file(copy)) << "the build wrote no trimmed copy (is patchelf installed?)";
  const std::string needed = neededLibraries(copy);
  for (const char* dropped : {"libopencv_", "libavcodec", "libavformat", "libavutil", "libswscale", "libswresample",
                              "libOpenCL"}) {
    EXPECT_EQ(needed.find(dropped), std::string::npos) << dropped << " is still needed:\n" << needed;
  }
  for (const char* kept : {"libc10.so", "libgomp.so", "libdnnl.so", "libprotobuf.so"}) {
    EXPECT_NE(needed.find(kept), std::string::npos) << kept << " was dropped:\n" << needed;
  }
  const testsupport::ProcessResult resolved = testsupport::runProcess(
      {"ldd", "-r", copy.string()}, {.environment = {{"LD_LIBRARY_PATH", copy.parent_path().string()}}});
  EXPECT_EQ(resolved.exitStatus, 0) << resolved.standardError;
  EXPECT_EQ(resolved.standardOutput.find("undefined symbol"), std::string::npos) << resolved.standardOutput;
  EXPECT_EQ(resolved.standardError.find("undefined symbol"), std::string::npos) << resolved.standardError;
}

// A library that does call into a library the script drops (the probe calls FFmpeg's utility
// library) gets no copy: the script says why, and the build goes on with the library as it is.
TEST(TrimTorchLibrary, ALibraryThatCallsIntoADroppedLibraryGetsNoCopy) {
  const fs::path probe = testsupport::binaryDir() / "tests/libcorvane_trim_probe.so";
  ASSERT_TRUE(fs::exists(probe)) << "the probe library was not built (FFmpeg's utility library is missing)";
  ASSERT_NE(neededLibraries(probe).find("libavutil"), std::string::npos);
  testsupport::TempDir dir;
  const fs::path stamp = dir / "stamp";
  const testsupport::ProcessResult result = trim(probe, dir / "lib", stamp);
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_NE(result.standardError.find("would not resolve"), std::string::npos) << result.standardError;
  // The loader's own complaint follows (the symbol's version names the library that is gone).
  EXPECT_NE(result.standardError.find("Inconsistency detected by ld.so"), std::string::npos) << result.standardError;
  EXPECT_TRUE(fs::exists(stamp));
  // Nothing half-written is left behind either.
  std::size_t left = 0;
  for (const auto& entry : fs::directory_iterator(dir / "lib")) {
    ADD_FAILURE() << "left behind: " << entry.path();
    ++left;
  }
  EXPECT_EQ(left, 0u);
}
