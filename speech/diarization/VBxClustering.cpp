/*
 * Refines a first clustering of feature vectors into soft speaker memberships by variational
 * Bayes, and can then force the speaker count into given bounds. refine() flattens the rows, turns
 * the warm-start labels into a one-hot membership matrix and hands both to runVBx(), which
 * alternates between fitting speaker models and rescoring frames until its objective settles. The
 * result is one VBxOutput, which applyConstraints() takes and re-clusters with k-means when its
 * speaker count is out of range. Working matrices are flat and row-major, with T frames, K
 * speakers and D dimensions.
 */
#include "speech/diarization/VBxClustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

#include "platform/dsp/Blas.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/diarization/KMeansClustering.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::diarization {

namespace {

using platform::dsp::Transpose;

constexpr double kLn2Pi = 1.8378770664093453;
// 2147483647, the largest signed 32-bit integer; checkSizes() accepts a size equal to it.
constexpr std::uint64_t kLargestBlasSize = (std::uint64_t{1} << 31) - 1;

// NaN fails the comparison with zero, so it is refused along with zero, negatives and infinity.
bool positiveFinite(double value) { return value > 0.0 && std::isfinite(value); }

// applyConstraints() reads no member, so it logs through this instance, built on first use.
const AppLogger& constraintLogger() {
  static const AppLogger logger("OfflineVBx");
  return logger;
}

// Each row of `rows` x `columns` values scaled to sum 1; a row whose sum is not positive and finite
// becomes uniform.
void normalizeRows(std::vector<double>& values, std::size_t rows, std::size_t columns) {
  const double uniform = 1.0 / static_cast<double>(columns);
  for (std::size_t t = 0; t < rows; ++t) {
    double* row = values.data() + t * columns;
    double sum = 0.0;
    for (std::size_t k = 0; k < columns; ++k) sum += row[k];
    // With two columns, {2, 6} becomes {0.25, 0.75} and {0, 0} becomes {0.5, 0.5}.
    if (!positiveFinite(sum)) {
      std::fill(row, row + columns, uniform);
      continue;
    }
    for (std::size_t k = 0; k < columns; ++k) row[k] /= sum;
  }
}

VBxOutput emptyOutput() { return VBxOutput{}; }

}  // namespace

VBxClustering::VBxClustering(OfflineDiarizerConfig config, PLDATransform pldaTransform, AppLogger logger)
    : config_(std::move(config)), pldaTransform_(std::move(pldaTransform)), logger_(std::move(logger)) {}

// Throws an ASRError for the first size over the limit; refine() catches that type and keeps the
// warm start.
void VBxClustering::checkSizes(std::uint64_t frameCount, std::uint64_t speakerCount, std::uint64_t dimension) {
  const auto check = [](std::uint64_t value, const char* name) {
    if (value > kLargestBlasSize) throw asr::ASRError::processingFailed(std::string(name) + " exceeds supported range");
  };
  check(frameCount, "VBx frame count");
  check(speakerCount, "VBx speaker count");
  check(dimension, "VBx feature dimension");
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<std::int64_t>& initialClusters) const {
  const std::size_t T = rhoFeatures.size();
  if (T == 0) return emptyOutput();
  const std::size_t D = rhoFeatures[0].size();
  if (D == 0) {
    logger_.error("VBx received empty feature vectors");
    return emptyOutput();
  }
  for (std::size_t t = 0; t < T; ++t) {
    // Checked before flattening, because the copy into X assumes D values per row. The exception
    // is raised outside the try block below, so it reaches the caller.
    if (rhoFeatures[t].size() != D) {
      throw std::invalid_argument("VBxClustering.refine: feature row " + std::to_string(t) + " has " +
                                  std::to_string(rhoFeatures[t].size()) + " values, the first has " +
                                  std::to_string(D));
    }
  }

  std::vector<double> phi = pldaTransform_.psi();
  if (phi.size() != D) {
    logger_.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                    std::to_string(D) + "); falling back to identity");
    // With every value 1 the features enter runVBx() unscaled.
    phi.assign(D, 1.0);
  }

  // Each distinct warm-start label gets the column of its rank among them, so labels with gaps
  // (0, 3, 5) stay apart.
  std::map<std::int64_t, std::size_t> histogram;
  for (const std::int64_t label : initialClusters) ++histogram[label];
  std::map<std::int64_t, std::size_t> column;
  // The map is walked in ascending label order and its size is read before the insertion, so
  // labels 0, 3, 5 get columns 0, 1, 2.
  for (const auto& [label, count] : histogram) column.emplace(label, column.size());
  // At least one column, so that 1 / K stays finite when there are no labels.
  const std::size_t K = std::max<std::size_t>(histogram.size(), 1);
  std::string histogramText;
  for (const auto& [label, count] : histogram) {
    if (!histogramText.empty()) histogramText += ", ";
    histogramText += std::to_string(label) + ":" + std::to_string(count);
  }
  logger_.debug("VBx warm start clusters: " + std::to_string(K) + " histogram: " + histogramText);

  std::vector<double> X(T * D, 0.0);
  for (std::size_t t = 0; t < T; ++t) {
    std::copy(rhoFeatures[t].begin(), rhoFeatures[t].end(), X.begin() + static_cast<std::ptrdiff_t>(t * D));
  }

  std::vector<double> initialGamma(T * K, 0.0);
  if (initialClusters.empty()) {
    std::fill(initialGamma.begin(), initialGamma.end(), 1.0 / static_cast<double>(K));
  } else {
    // Frames beyond the last label keep an all-zero row, which runVBx() turns into a uniform one.
    // Surplus labels are ignored here but have already counted towards K.
    for (std::size_t t = 0; t < T && t < initialClusters.size(); ++t) {
      initialGamma[t * K + column.at(initialClusters[t])] = 1.0;
    }
  }

  Run run;
  try {
    run = runVBx(X, T, D, phi, initialGamma, K, config_.vbx.maxIterations, config_.vbx.convergenceTolerance,
                 config_.clustering.warmStartFa, config_.clustering.warmStartFb, warmStartSmoothing);
  } catch (const asr::ASRError& error) {
    logger_.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
    // runVBx() took its own copy, so the warm start is still intact here and serves as the result,
    // with equal weights and no objective values.
    run.gamma = std::move(initialGamma);
    run.pi.assign(K, 1.0 / static_cast<double>(K));
    run.elbos.clear();
  }

  VBxOutput output;
  output.gamma = reshapeGamma(run.gamma, T, K);
  std::vector<std::int64_t> labels(T, 0);
  for (std::size_t t = 0; t < T; ++t) {
    const auto& row = output.gamma[t];
    if (row.size() < 2) continue;
    std::size_t best = 0;
    for (std::size_t k = 1; k < row.size(); ++k) {
      // The strict comparison lets the lowest column win a tie: {0.4, 0.4, 0.2} gives 0. The
      // labels are column ranks, not the caller's original label values.
      if (row[k] > row[best]) best = k;
    }
    labels[t] = static_cast<std::int64_t>(best);
  }
  if (run.pi.empty()) {
    logger_.debug("VBx mixture weights unavailable");
  } else {
    const auto [low, high] = std::minmax_element(run.pi.begin(), run.pi.end());
    logger_.debug("VBx mixture weights \u2013 min: " + numberText(*low) + ", max: " + numberText(*high) +
                  ", count: " + std::to_string(run.pi.size()));
  }
  output.pi = std::move(run.pi);
  output.hardClusters = {std::move(labels)};
  // Counts the warm-start columns, including those that no frame chose as its best.
  output.numClusters = static_cast<std::int64_t>(K);
  output.elbos = std::move(run.elbos);
  return output;
}

// Each pass fits the speakers to the current gamma, rescores the frames to renew gamma, then
// updates the weights and the objective. With maxIterations at zero or below, the smoothed warm
// start comes back with uniform weights and no objective values.
VBxClustering::Run VBxClustering::runVBx(const std::vector<double>& features, std::size_t frameCount,
                                         std::size_t dimension, std::vector<double> phi,
                                         std::vector<double> initialGamma, std::size_t speakerCount,
                                         std::int64_t maxIterations, double epsilon, double Fa, double Fb,
                                         double initSmoothing) {
  checkSizes(frameCount, speakerCount, dimension);
  const std::size_t T = frameCount;
  const std::size_t D = dimension;
  const std::size_t K = speakerCount;
  const double uniform = 1.0 / static_cast<double>(K);
  std::vector<double> gamma = std::move(initialGamma);

  // A softmax softens the one-hot rows so that frames can still change speaker: smoothing 2 turns
  // {1, 0} into about {0.88, 0.12}. Zero makes every row uniform, and a negative value skips the
  // step.
  if (initSmoothing >= 0.0) {
    std::vector<double> scaled(K);
    for (std::size_t t = 0; t < T; ++t) {
      double* row = gamma.data() + t * K;
      double largest = -std::numeric_limits<double>::infinity();
      for (std::size_t k = 0; k < K; ++k) {
        scaled[k] = initSmoothing * row[k];
        largest = std::max(largest, scaled[k]);
      }
      double Z = 0.0;
      for (std::size_t k = 0; k < K; ++k) {
        scaled[k] = std::exp(scaled[k] - largest);
        Z += scaled[k];
      }
      if (!positiveFinite(Z)) {
        std::fill(row, row + K, uniform);
        continue;
      }
      for (std::size_t k = 0; k < K; ++k) row[k] = scaled[k] / Z;
    }
  }
  normalizeRows(gamma, T, K);
  std::vector<double> pi(K, uniform);

  // The floor keeps the square root below real and above zero.
  for (double& value : phi) value = value <= 1e-12 ? 1e-12 : value;
  std::vector<double> V(D);
  for (std::size_t d = 0; d < D; ++d) V[d] = std::sqrt(phi[d]);
  std::vector<double> rho(T * D);
  std::vector<double> G(T);
  for (std::size_t t = 0; t < T; ++t) {
    const double* x = features.data() + t * D;
    double squares = 0.0;
    for (std::size_t d = 0; d < D; ++d) {
      rho[t * D + d] = x[d] * V[d];
      squares += x[d] * x[d];
    }
    // Log density of the frame under a standard normal: for D = 2 and x = {1, 1} it is about
    // -2.84. It is the same for every speaker, so it shifts the objective but not the memberships.
    G[t] = -0.5 * (static_cast<double>(D) * kLn2Pi + squares);
  }

  const double ratio = Fa / Fb;
  const std::vector<double> ones(T, 1.0);
  std::vector<double> N(K), invL(K * D), gammaRho(K * D), alpha(K * D), S(K), logp(T * K), lpi(K), L(T), a(K);
  std::vector<double> elbos;
  double previous = 0.0;
  for (std::int64_t i = 0; i < maxIterations; ++i) {
    // Multiplying by ones sums each gamma column, giving the soft number of frames per speaker.
    platform::dsp::matrixVectorProduct(Transpose::yes, T, K, gamma.data(), ones.data(), N.data());
    for (std::size_t k = 0; k < K; ++k) {
      for (std::size_t d = 0; d < D; ++d) {
        // Posterior variance shrinks as a speaker gathers frames: ratio 0.5, N = 10 and phi = 2
        // give 1 / 11. A speaker with no frames keeps variance 1 and, below, mean 0.
        const double denominator = 1.0 + ratio * N[k] * phi[d];
        invL[k * D + d] = denominator <= 1e-12 ? 1e12 : 1.0 / denominator;
      }
    }
    platform::dsp::matrixMultiply(Transpose::yes, Transpose::no, K, D, T, 1.0, gamma.data(), K, rho.data(), D, 0.0,
                                  gammaRho.data(), D);
    // Posterior mean of each speaker: its membership-weighted feature sum, shrunk by the variance
    // just computed.
    for (std::size_t j = 0; j < K * D; ++j) alpha[j] = ratio * invL[j] * gammaRho[j];
    for (std::size_t k = 0; k < K; ++k) {
      double sum = 0.0;
      for (std::size_t d = 0; d < D; ++d) {
        const double value = alpha[k * D + d];
        // Variance plus squared mean is the expected square of the speaker coordinate, so S
        // penalises both long and uncertain speaker vectors in the frame score.
        sum += (invL[k * D + d] + value * value) * phi[d];
      }
      S[k] = sum;
    }
    platform::dsp::matrixMultiply(Transpose::no, Transpose::yes, T, K, D, 1.0, rho.data(), D, alpha.data(), D, 0.0,
                                  logp.data(), K);
    for (std::size_t t = 0; t < T; ++t) {
      for (std::size_t k = 0; k < K; ++k) logp[t * K + k] = Fa * (logp[t * K + k] - 0.5 * S[k] + G[t]);
    }
    // The floor holds the logarithm at about -18.4 or above when a speaker's weight has fallen to
    // zero.
    for (std::size_t k = 0; k < K; ++k) lpi[k] = std::log(std::max(pi[k], 1e-8));
    for (std::size_t t = 0; t < T; ++t) {
      double largest = -std::numeric_limits<double>::infinity();
      for (std::size_t k = 0; k < K; ++k) {
        a[k] = logp[t * K + k] + lpi[k];
        largest = std::max(largest, a[k]);
      }
      double Z = 0.0;
      for (std::size_t k = 0; k < K; ++k) {
        // Subtracting the largest score first avoids underflow: {-1000, -1001} becomes {1, 0.368},
        // hence memberships {0.73, 0.27}, and L adds the -1000 back.
        a[k] = std::exp(a[k] - largest);
        Z += a[k];
      }
      double* row = gamma.data() + t * K;
      if (positiveFinite(Z)) {
        for (std::size_t k = 0; k < K; ++k) row[k] = a[k] / Z;
        L[t] = largest + std::log(Z);
      } else {
        std::fill(row, row + K, uniform);
        L[t] = largest;
      }
    }
    // The weights come from the renewed gamma and act as priors in the next pass. Normal rows sum
    // to 1, so the total is then T and each weight is a speaker's mean membership.
    platform::dsp::matrixVectorProduct(Transpose::yes, T, K, gamma.data(), ones.data(), pi.data());
    double total = 0.0;
    for (double value : pi) total += value;
    if (positiveFinite(total)) {
      for (double& value : pi) value /= total;
    } else {
      std::fill(pi.begin(), pi.end(), uniform);
    }
    double likelihood = 0.0;
    for (double value : L) likelihood += value;
    double logInvL = 0.0, sumInvL = 0.0, sumAlpha = 0.0;
    for (std::size_t j = 0; j < K * D; ++j) {
      logInvL += std::log(invL[j]);
      sumInvL += invL[j];
      sumAlpha += alpha[j] * alpha[j];
    }
    // The bracket is the negated divergence of the speaker posteriors from their prior. D × K
    // supplies a 1 per entry, so an unused speaker with variance 1 and mean 0 contributes nothing.
    const double elbo =
        likelihood + (Fb / 2.0) * (logInvL - sumInvL - sumAlpha + static_cast<double>(D) * static_cast<double>(K));
    elbos.push_back(elbo);
    // The first pass has no earlier value to compare with, so convergence is tested from the
    // second. The value that ends the loop is already in elbos.
    if (i >= 1 && std::fabs(elbo - previous) < epsilon) break;
    previous = elbo;
  }
  return {std::move(gamma), std::move(pi), std::move(elbos)};
}

// Needs at least frameCount × speakerCount values in gamma.
std::vector<std::vector<double>> VBxClustering::reshapeGamma(const std::vector<double>& gamma, std::size_t frameCount,
                                                             std::size_t speakerCount) {
  std::vector<std::vector<double>> rows(frameCount);
  for (std::size_t t = 0; t < frameCount; ++t) {
    const auto begin = gamma.begin() + static_cast<std::ptrdiff_t>(t * speakerCount);
    rows[t].assign(begin, begin + static_cast<std::ptrdiff_t>(speakerCount));
  }
  return rows;
}

VBxOutput VBxClustering::applyConstraints(const VBxOutput& output,
                                          const std::vector<std::vector<double>>& trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints>& constraints) {
  if (!constraints) return output;
  const std::int64_t lo = constraints->minSpeakers;
  const std::int64_t hi = constraints->maxSpeakers;
  const std::int64_t assigned = output.assignedClusterCount();
  // Both counts must lie within the bounds, the assigned one being tested first. With bounds [2,
  // 4], 5 assigned gives target 4, while 3 assigned but 1 active gives target 2.
  const std::int64_t judged = assigned < lo || assigned > hi ? assigned : output.activeClusterCount();
  if (judged >= lo && judged <= hi) return output;
  const std::int64_t target = judged < lo ? lo : hi;
  constraintLogger().info("Speaker count " + std::to_string(judged) + " outside bounds [" + std::to_string(lo) + ", " +
                          std::to_string(hi) + "]; re-clustering to " + std::to_string(target));
  auto clustered = KMeansClustering::clusterWithCentroidsNInit(trainingEmbeddings, target, 100, 10, 0);
  // Starting from a copy carries gamma, pi and elbos over from the earlier run; just the labels,
  // centroids and count fields below are replaced.
  VBxOutput adjusted = output;
  adjusted.hardClusters = {std::move(clustered.clusters)};
  adjusted.centroids = std::move(clustered.centroids);
  adjusted.numClusters = target;
  adjusted.wasAdjusted = true;
  adjusted.originalClusterCount = judged;
  return adjusted;
}

}  // namespace vocastrand::diarization
