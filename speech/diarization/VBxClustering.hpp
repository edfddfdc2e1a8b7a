#pragma once
// Variational Bayes clustering of a recording's PLDA-projected embeddings (VBx without transitions
// between frames: every embedding is an independent observation), warm-started from a hard
// partition, and the speaker-count limits applied afterwards.
//
// refine(rho features T x D, warm-start labels): the between-speaker variances are the PLDA psi
// (identity when its length is not D, with a warning), K is the number of distinct warm-start
// labels (at least 1) and each label takes the column of its rank among them (labels 0, 3, 5 are
// columns 0, 1, 2), the one-hot start is smoothed by softmax(7 * row), and at most
// vbx.maxIterations updates of responsibilities (gamma), priors (pi) and the evidence lower bound
// run, stopping from the second one on when the bound moves by less than
// vbx.convergenceTolerance. Each embedding's label is the first column holding its row's maximum.
// K is never reduced: a speaker whose prior falls to zero keeps its column.
//
// applyConstraints: when the count VBx found (assigned clusters when outside the bounds, else active
// ones) lies outside the resolved bounds, re-clusters the embeddings with seeded k-means (100
// iterations, 10 initialisations, base seed 0) to the nearer bound.
//
// Never fails on rows of one length: empty input gives the empty output, sizes beyond 32 bits keep the warm start with
// uniform priors (logged), degenerate sums fall back to uniform rows and priors. Pure apart from
// logging ("OfflineVBx"); any thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "speech/diarization/OfflineDiarizerConfig.hpp"
#include "speech/diarization/OfflineRecords.hpp"
#include "speech/diarization/PLDATransform.hpp"
#include "speech/diarization/SpeakerCountConstraints.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::diarization {

class VBxClustering {
 public:
  static constexpr double warmStartSmoothing = 7.0;

  VBxClustering(OfflineDiarizerConfig config, PLDATransform pldaTransform, AppLogger logger = AppLogger("OfflineVBx"));

  // rhoFeatures: T rows of D values (a row of another length than the first is a programming error
  // and throws std::invalid_argument); initialClusters: one label per row (rows beyond the labels
  // start uniform after smoothing; no labels at all start uniform).
  VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                   const std::vector<std::int64_t>& initialClusters) const;

  static VBxOutput applyConstraints(const VBxOutput& output, const std::vector<std::vector<double>>& trainingEmbeddings,
                                    const std::optional<SpeakerCountConstraints>& constraints);

  // Throws ASRError::processingFailed("VBx frame count exceeds supported range", then speaker
  // count, then feature dimension) for a size of 2^31 or more: the products take 32-bit sizes.
  static void checkSizes(std::uint64_t frameCount, std::uint64_t speakerCount, std::uint64_t dimension);

 private:
  struct Run {
    std::vector<double> gamma;  // T x K
    std::vector<double> pi;     // K
    std::vector<double> elbos;
  };
  static Run runVBx(const std::vector<double>& features, std::size_t frameCount, std::size_t dimension,
                    std::vector<double> phi, std::vector<double> initialGamma, std::size_t speakerCount,
                    std::int64_t maxIterations, double epsilon, double Fa, double Fb, double initSmoothing);
  static std::vector<std::vector<double>> reshapeGamma(const std::vector<double>& gamma, std::size_t frameCount,
                                                       std::size_t speakerCount);

  OfflineDiarizerConfig config_;
  PLDATransform pldaTransform_;
  AppLogger logger_;
};

}  // namespace vocastrand::diarization
