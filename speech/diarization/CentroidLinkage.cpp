#include "speech/diarization/CentroidLinkage.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/dsp/VectorMath.hpp"

namespace {

using Index = std::int32_t;

constexpr std::size_t kLargestSize = std::size_t{1} << 31;

struct NanDistance : std::runtime_error {
  NanDistance() : std::runtime_error("nan_error") {}
};

// The points and the centroids of merged nodes, with member counts.
class CentroidDissimilarity {
 public:
  CentroidDissimilarity(const double* data, Index n, Index dimension)
      : data_(data),
        n_(n),
        dimension_(dimension),
        centroids_(static_cast<std::size_t>(n - 1) * static_cast<std::size_t>(dimension), 0.0),
        members_(static_cast<std::size_t>(2 * n - 1), 1) {}

  const double* vector(Index node) const noexcept {
    return node < n_ ? data_ + static_cast<std::size_t>(node) * static_cast<std::size_t>(dimension_)
                     : centroids_.data() + static_cast<std::size_t>(node - n_) * static_cast<std::size_t>(dimension_);
  }

  // Squared distances from `node` to each of `others`, into `out`.
  void distances(Index node, const std::vector<Index>& others, std::vector<const double*>& rows,
                 std::vector<double>& out) const {
    rows.resize(others.size());
    out.resize(others.size());
    for (std::size_t k = 0; k < others.size(); ++k) rows[k] = vector(others[k]);
    platform::dsp::fusedSquaredDistances(vector(node), rows.data(), rows.size(), static_cast<std::size_t>(dimension_),
                                         out.data());
    for (double value : out) {
      if (std::isnan(value)) throw NanDistance();
    }
  }

  // Stores node `merged` as the centroid of a and b, weighted by their member counts.
  void merge(Index a, Index b, Index merged) {
    const double ma = members_[static_cast<std::size_t>(a)];
    const double mb = members_[static_cast<std::size_t>(b)];
    const double total = ma + mb;
    const double* xa = vector(a);
    const double* xb = vector(b);
    double* target = centroids_.data() + static_cast<std::size_t>(merged - n_) * static_cast<std::size_t>(dimension_);
    for (Index c = 0; c < dimension_; ++c) target[c] = (xa[c] * ma + xb[c] * mb) / total;
    members_[static_cast<std::size_t>(merged)] =
        members_[static_cast<std::size_t>(a)] + members_[static_cast<std::size_t>(b)];
  }

 private:
  const double* data_;
  Index n_;
  Index dimension_;
  std::vector<double> centroids_;
  std::vector<Index> members_;
};

// The active nodes, in ascending id order. A node is inactive exactly when its successor is 0.
class ActiveList {
 public:
  explicit ActiveList(Index nodes) : successor_(static_cast<std::size_t>(nodes) + 1), predecessor_(successor_.size()) {
    for (Index i = 0; i < nodes; ++i) {
      successor_[static_cast<std::size_t>(i)] = i + 1;
      predecessor_[static_cast<std::size_t>(i) + 1] = i;
    }
  }
  Index start() const noexcept { return start_; }
  Index next(Index node) const noexcept { return successor_[static_cast<std::size_t>(node)]; }
  bool active(Index node) const noexcept { return successor_[static_cast<std::size_t>(node)] != 0; }
  void remove(Index node) noexcept {
    const auto at = static_cast<std::size_t>(node);
    if (node == start_) {
      start_ = successor_[at];
    } else {
      successor_[static_cast<std::size_t>(predecessor_[at])] = successor_[at];
      predecessor_[static_cast<std::size_t>(successor_[at])] = predecessor_[at];
    }
    successor_[at] = 0;
  }

 private:
  std::vector<Index> successor_;
  std::vector<Index> predecessor_;
  Index start_ = 0;
};

// An indexed binary min-heap over the lower-bound array: position -> node and node -> position.
class BinaryMinHeap {
 public:
  BinaryMinHeap(std::vector<double>& values, Index n)
      : values_(values),
        size_(n - 1),
        nodeAt_(static_cast<std::size_t>(n - 1)),
        positionOf_(static_cast<std::size_t>(2 * n - 2)) {
    for (Index k = 0; k < size_; ++k) {
      nodeAt_[static_cast<std::size_t>(k)] = k + 1;
      positionOf_[static_cast<std::size_t>(k) + 1] = k;
    }
  }

  void heapify() {
    for (Index p = size_ / 2; p > 0;) siftDown(--p);
  }
  Index top() const noexcept { return nodeAt_[0]; }

  void remove(Index node) {
    --size_;
    const Index position = positionOf(node);
    const Index last = nodeAt_[static_cast<std::size_t>(size_)];
    positionOf_[static_cast<std::size_t>(last)] = position;
    nodeAt_[static_cast<std::size_t>(position)] = last;
    if (value(last) <= value(node)) {
      siftUp(position);
    } else {
      siftDown(position);
    }
  }

  // `fresh` takes the place of `old` with the bound `bound`.
  void replace(Index old, Index fresh, double bound) {
    const Index position = positionOf(old);
    positionOf_[static_cast<std::size_t>(fresh)] = position;
    nodeAt_[static_cast<std::size_t>(position)] = fresh;
    const double former = value(old);
    values_[static_cast<std::size_t>(fresh)] = bound;
    if (bound <= former) {
      siftUp(position);
    } else {
      siftDown(position);
    }
  }

  // After a node's bound grew.
  void raised(Index node) { siftDown(positionOf(node)); }

 private:
  Index positionOf(Index node) const noexcept { return positionOf_[static_cast<std::size_t>(node)]; }
  double value(Index node) const noexcept { return values_[static_cast<std::size_t>(node)]; }
  double at(Index position) const noexcept { return value(nodeAt_[static_cast<std::size_t>(position)]); }

  void swap(Index p, Index q) noexcept {
    auto& np = nodeAt_[static_cast<std::size_t>(p)];
    auto& nq = nodeAt_[static_cast<std::size_t>(q)];
    std::swap(np, nq);
    positionOf_[static_cast<std::size_t>(np)] = p;
    positionOf_[static_cast<std::size_t>(nq)] = q;
  }

  // Equal values never move up.
  void siftUp(Index p) noexcept {
    while (p > 0) {
      const Index parent = (p - 1) / 2;
      if (!(at(p) < at(parent))) break;
      swap(p, parent);
      p = parent;
    }
  }

  void siftDown(Index p) noexcept {
    for (Index c; (c = 2 * p + 1) < size_; p = c) {
      if (at(c) >= at(p)) {
        ++c;
        if (c >= size_ || at(c) >= at(p)) break;
      } else if (c + 1 < size_ && at(c + 1) < at(c)) {
        ++c;
      }
      swap(p, c);
    }
  }

  std::vector<double>& values_;
  Index size_;
  std::vector<Index> nodeAt_;
  std::vector<Index> positionOf_;
};

struct Merge {
  Index a;
  Index b;
  double squaredHeight;
};

// The closest active node below `limit` to `node`, searched from the list's start: the start is
// taken first and a later node only when strictly closer. Returns (node, squared distance).
std::pair<Index, double> nearestBelow(const CentroidDissimilarity& dissimilarity, const ActiveList& active, Index node,
                                      Index limit, std::vector<Index>& candidates, std::vector<const double*>& rows,
                                      std::vector<double>& distances) {
  candidates.clear();
  for (Index j = active.start(); j < limit; j = active.next(j)) candidates.push_back(j);
  dissimilarity.distances(node, candidates, rows, distances);
  Index nearest = candidates[0];
  double best = distances[0];
  for (std::size_t k = 1; k < candidates.size(); ++k) {
    if (distances[k] < best) {
      best = distances[k];
      nearest = candidates[k];
    }
  }
  return {nearest, best};
}

void centroidLinkage(const double* data, Index n, Index dimension, double* output) {
  CentroidDissimilarity dissimilarity(data, n, dimension);
  const auto nodes = static_cast<std::size_t>(2 * n - 2);
  std::vector<Index> nearestNeighbour(nodes, 0);
  std::vector<double> lowerBound(nodes, std::numeric_limits<double>::infinity());
  ActiveList active(2 * n - 1);
  std::vector<Merge> merges;
  merges.reserve(static_cast<std::size_t>(n - 1));
  std::vector<Index> candidates;
  std::vector<const double*> rows;
  std::vector<double> distances;
  candidates.reserve(static_cast<std::size_t>(n));

  // Initial bounds: the nearest lower-id point of every point.
  for (Index i = 1; i < n; ++i) {
    const auto [nearest, bound] = nearestBelow(dissimilarity, active, i, i, candidates, rows, distances);
    nearestNeighbour[static_cast<std::size_t>(i)] = nearest;
    lowerBound[static_cast<std::size_t>(i)] = bound;
  }

  BinaryMinHeap heap(lowerBound, n);
  if (n >= 3) heap.heapify();

  for (Index i = n; i <= 2 * n - 2; ++i) {
    Index a = heap.top();
    while (!active.active(nearestNeighbour[static_cast<std::size_t>(a)])) {
      const auto [nearest, bound] = nearestBelow(dissimilarity, active, a, a, candidates, rows, distances);
      nearestNeighbour[static_cast<std::size_t>(a)] = nearest;
      lowerBound[static_cast<std::size_t>(a)] = bound;
      heap.raised(a);
      a = heap.top();
    }
    const Index b = nearestNeighbour[static_cast<std::size_t>(a)];
    active.remove(a);
    active.remove(b);
    merges.push_back({a, b, lowerBound[static_cast<std::size_t>(a)]});
    if (i < 2 * n - 2) {
      dissimilarity.merge(a, b, i);
      const auto [nearest, bound] = nearestBelow(dissimilarity, active, i, i, candidates, rows, distances);
      nearestNeighbour[static_cast<std::size_t>(i)] = nearest;
      heap.remove(std::max(b, active.start()));
      heap.replace(a, i, bound);
    }
  }

  // Rows: ids in order, Euclidean heights, and member counts from the rows that made the nodes.
  for (std::size_t k = 0; k < merges.size(); ++k) {
    const Merge& merge = merges[k];
    const Index low = std::min(merge.a, merge.b);
    const Index high = std::max(merge.a, merge.b);
    const auto count = [&](Index node) { return node < n ? 1.0 : output[static_cast<std::size_t>(node - n) * 4 + 3]; };
    double* row = output + k * 4;
    row[0] = low;
    row[1] = high;
    row[2] = std::sqrt(merge.squaredHeight);
    row[3] = count(low) + count(high);
  }
}

}  // namespace

extern "C" std::uint32_t fastcluster_compute_centroid_linkage(const double* data, std::size_t n, std::size_t dimension,
                                                              double* output, std::size_t outputCapacity) noexcept {
  if (data == nullptr || output == nullptr) return 1;
  if (n == 0) return 0;
  if (dimension == 0) return 1;
  if (n >= kLargestSize || dimension >= kLargestSize) return 2;
  // The centroid store holds (n - 1) * dimension values, addressed with 32-bit counts.
  if ((n - 1) > (kLargestSize - 1) / dimension) return 2;
  if (outputCapacity < 4 * n - 4) return 3;
  if (n == 1) return 0;
  try {
    centroidLinkage(data, static_cast<Index>(n), static_cast<Index>(dimension), output);
    return 0;
  } catch (const std::bad_alloc&) {
    return 4;
  } catch (const std::exception&) {
    return 5;
  } catch (...) {
    return 255;
  }
}
