#include "speech/diarization/CentroidLinkage.hpp"

#include <algorithm>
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

// The vectors of the active nodes with their member counts. The vectors sit in slots, interleaved
// four to a block (the layout the distance kernel reads), and the active nodes always fill the
// first slots: a point starts in the slot of its id, a merged node takes the slot of one child, and
// the other child's slot takes the vector of the last slot. Each search then reads one dense run of
// memory, however the ids are spread.
class CentroidDissimilarity {
 public:
  CentroidDissimilarity(const double* data, Index n, Index dimension)
      : data_(data),
        dimension_(static_cast<std::size_t>(dimension)),
        store_(blocksFor(static_cast<std::size_t>(n)) * platform::dsp::kInterleavedLanes * dimension_, 0.0),
        slotOf_(static_cast<std::size_t>(2 * n - 1), 0),
        nodeAt_(static_cast<std::size_t>(n), 0),
        members_(static_cast<std::size_t>(2 * n - 1), 1),
        occupied_(static_cast<std::size_t>(n)),
        first_(dimension_),
        second_(dimension_) {
    for (Index i = 0; i < n; ++i) place(i, static_cast<std::size_t>(i), data + static_cast<std::size_t>(i) * dimension_);
  }

  static std::size_t blocksFor(std::size_t slots) noexcept {
    return (slots + platform::dsp::kInterleavedLanes - 1) / platform::dsp::kInterleavedLanes;
  }
  std::size_t dimension() const noexcept { return dimension_; }
  std::size_t slotOf(Index node) const noexcept { return slotOf_[static_cast<std::size_t>(node)]; }

  // Squared distances from `count` points, from `first` on, to the points in slots below `slots`
  // (before any merge, point j is in slot j): out[q * 4 * blocksFor(slots) + j].
  void pointDistances(Index first, Index count, std::size_t slots, std::vector<double>& out) const {
    const std::size_t blocks = blocksFor(slots);
    out.resize(static_cast<std::size_t>(count) * blocks * platform::dsp::kInterleavedLanes);
    platform::dsp::squaredDistancesToBlocks(data_ + static_cast<std::size_t>(first) * dimension_,
                                            static_cast<std::size_t>(count), store_.data(), blocks, dimension_,
                                            out.data());
  }

  // Squared distances from `query` to every occupied slot, by slot.
  void distancesFrom(const double* query, std::vector<double>& out) const {
    const std::size_t blocks = blocksFor(occupied_);
    out.resize(blocks * platform::dsp::kInterleavedLanes);
    platform::dsp::squaredDistancesToBlocks(query, 1, store_.data(), blocks, dimension_, out.data());
  }

  // Copies `node`'s vector into `out` (dimension values).
  void copyVector(Index node, double* out) const noexcept {
    const double* at = valueAt(slotOf(node));
    for (std::size_t c = 0; c < dimension_; ++c) out[c] = at[c * platform::dsp::kInterleavedLanes];
  }

  // Node `merged` becomes the centroid of a and b, weighted by their member counts, written into
  // `centroid` too.
  void merge(Index a, Index b, Index merged, double* centroid) {
    const double ma = members_[static_cast<std::size_t>(a)];
    const double mb = members_[static_cast<std::size_t>(b)];
    const double total = ma + mb;
    copyVector(a, first_.data());
    copyVector(b, second_.data());
    for (std::size_t c = 0; c < dimension_; ++c) centroid[c] = (first_[c] * ma + second_[c] * mb) / total;
    members_[static_cast<std::size_t>(merged)] =
        members_[static_cast<std::size_t>(a)] + members_[static_cast<std::size_t>(b)];
    place(merged, slotOf(a), centroid);
    const std::size_t freed = slotOf(b);
    const std::size_t last = --occupied_;
    if (freed != last) {
      const Index moved = nodeAt_[last];
      copyVector(moved, first_.data());
      place(moved, freed, first_.data());
    }
  }

 private:
  double* valueAt(std::size_t slot) noexcept {
    return store_.data() + (slot / platform::dsp::kInterleavedLanes) * platform::dsp::kInterleavedLanes * dimension_ +
           slot % platform::dsp::kInterleavedLanes;
  }
  const double* valueAt(std::size_t slot) const noexcept {
    return const_cast<CentroidDissimilarity*>(this)->valueAt(slot);
  }

  void place(Index node, std::size_t slot, const double* vector) noexcept {
    double* at = valueAt(slot);
    for (std::size_t c = 0; c < dimension_; ++c) at[c * platform::dsp::kInterleavedLanes] = vector[c];
    slotOf_[static_cast<std::size_t>(node)] = slot;
    nodeAt_[slot] = node;
  }

  const double* data_;
  std::size_t dimension_;
  std::vector<double> store_;
  std::vector<std::size_t> slotOf_;
  std::vector<Index> nodeAt_;
  std::vector<Index> members_;
  std::size_t occupied_;
  std::vector<double> first_;
  std::vector<double> second_;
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

// The closest active node below `limit`, from squared distances by slot, searched from the list's
// start: the start is taken first and a later node only when strictly closer. Every distance read
// is checked. Returns (node, squared distance).
std::pair<Index, double> nearestBelow(const std::vector<double>& distanceBySlot, const CentroidDissimilarity& dissimilarity,
                                      const ActiveList& active, Index limit) {
  const auto distanceTo = [&](Index node) {
    const double value = distanceBySlot[dissimilarity.slotOf(node)];
    if (std::isnan(value)) throw NanDistance();
    return value;
  };
  Index nearest = active.start();
  double best = distanceTo(nearest);
  for (Index j = active.next(nearest); j < limit; j = active.next(j)) {
    const double value = distanceTo(j);
    if (value < best) {
      best = value;
      nearest = j;
    }
  }
  return {nearest, best};
}

// Points whose nearest lower points are found in one pass over the points below them.
constexpr Index kPointsPerPass = 16;

void centroidLinkage(const double* data, Index n, Index dimension, double* output) {
  CentroidDissimilarity dissimilarity(data, n, dimension);
  const auto nodes = static_cast<std::size_t>(2 * n - 2);
  std::vector<Index> nearestNeighbour(nodes, 0);
  std::vector<double> lowerBound(nodes, std::numeric_limits<double>::infinity());
  ActiveList active(2 * n - 1);
  std::vector<Merge> merges;
  merges.reserve(static_cast<std::size_t>(n - 1));
  std::vector<double> distances;
  std::vector<double> query(dissimilarity.dimension());

  // Initial bounds: the nearest lower-id point of every point, a few points per pass.
  for (Index first = 1; first < n; first += kPointsPerPass) {
    const Index count = std::min(kPointsPerPass, n - first);
    const auto below = static_cast<std::size_t>(first + count - 1);
    dissimilarity.pointDistances(first, count, below, distances);
    const std::size_t stride = distances.size() / static_cast<std::size_t>(count);
    for (Index q = 0; q < count; ++q) {
      const Index i = first + q;
      const double* row = distances.data() + static_cast<std::size_t>(q) * stride;
      Index nearest = 0;
      double best = std::numeric_limits<double>::infinity();
      for (Index j = 0; j < i; ++j) {
        const double value = row[j];
        if (std::isnan(value)) throw NanDistance();
        if (value < best) {
          best = value;
          nearest = j;
        }
      }
      nearestNeighbour[static_cast<std::size_t>(i)] = nearest;
      lowerBound[static_cast<std::size_t>(i)] = best;
    }
  }

  BinaryMinHeap heap(lowerBound, n);
  if (n >= 3) heap.heapify();

  for (Index i = n; i <= 2 * n - 2; ++i) {
    Index a = heap.top();
    while (!active.active(nearestNeighbour[static_cast<std::size_t>(a)])) {
      dissimilarity.copyVector(a, query.data());
      dissimilarity.distancesFrom(query.data(), distances);
      const auto [nearest, bound] = nearestBelow(distances, dissimilarity, active, a);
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
      dissimilarity.merge(a, b, i, query.data());
      dissimilarity.distancesFrom(query.data(), distances);
      const auto [nearest, bound] = nearestBelow(distances, dissimilarity, active, i);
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
  // The sizes the routine accepts: (n - 1) * dimension below 2^31, as for n and dimension.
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
