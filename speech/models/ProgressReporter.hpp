#pragma once
// Turns the byte counts of the file downloader and the file counts of a repository download into
// DownloadProgress values (phase downloading).
//
// ProgressReporter serves a download of one file after another: its fraction follows the bytes
// and may drop when a retried file starts again. ConcurrentProgress serves several files at once:
// it keeps every file's live bytes behind one lock and never reports a smaller fraction than
// before. Its handler runs while that lock is held (reports arrive one at a time, in order of
// growth): it must return quickly and must not call back into the same ConcurrentProgress.
// Callbacks may be called from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::models {

// (bytes now in the file counted from its first byte, expected total or -1); the expected total
// is ignored by the callbacks made here.
using ByteProgressCallback = std::function<void(int64_t written, int64_t expectedTotal)>;

// The share of the download done: bytes over total bytes, or files over total files when no size
// is known, capped at 1.0; 1.0 when there are no files.
double downloadRatio(int64_t bytes, int files, int64_t totalBytes, int totalFiles);

struct ProgressReporter {
  ProgressHandler handler;            // empty: nothing is reported
  double downloadPhaseWeight = 1.0;   // share of the whole bar taken by downloading

  // A byte callback for one file of a sequential download (none without a handler). Reports
  // nothing when totalBytes < 1.
  ByteProgressCallback liveBytesCallback(int64_t baseBytes, int64_t totalBytes, int fileIndex, int totalFiles) const;
  // Reports the progress after a finished file.
  void reportFileProgress(int completedFiles, int totalFiles, int64_t completedBytes, int64_t totalBytes) const;
};

class ConcurrentProgress : public std::enable_shared_from_this<ConcurrentProgress> {
 public:
  // Made shared: the byte callbacks keep it alive.
  static std::shared_ptr<ConcurrentProgress> make(ProgressReporter reporter, int64_t totalBytes, int totalFiles);

  // The byte callback of the file with this index (none without a handler).
  ByteProgressCallback liveBytesCallback(int fileIndex);
  // Marks the file finished (also one that needed no transfer); returns the new completed count.
  int fileCompleted(int fileIndex, int64_t bytes);

  int64_t totalBytes() const noexcept { return totalBytes_; }
  int totalFiles() const noexcept { return totalFiles_; }

 private:
  ConcurrentProgress(ProgressReporter reporter, int64_t totalBytes, int totalFiles);
  void emitLocked(int phaseFiles);

  std::mutex mutex_;
  std::map<int, int64_t> inFlightBytes_;
  int64_t completedBytes_ = 0;
  int completedFiles_ = 0;
  double maxFraction_ = 0.0;
  const ProgressReporter reporter_;
  const int64_t totalBytes_;
  const int totalFiles_;
};

}  // namespace vocastrand::models
