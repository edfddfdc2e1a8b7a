#pragma once
// Centroid-linkage (UPGMC) agglomerative clustering of n points, as a flat C-callable routine. It
// builds the whole dendrogram without an n x n distance matrix: the generic agglomerative
// algorithm with nearest-neighbour lower bounds kept in an indexed binary min-heap, fresh ids for
// merged nodes, and squared Euclidean distances recomputed from the vectors on demand (each a sum
// in coordinate order of fused multiply-adds). The vectors of the active nodes live in one dense
// store, interleaved four to a block so that the distance kernel reads each search as one run of
// memory; the first bounds are found sixteen points per pass over the points below them. Memory is
// O(n * d): the borrowed input, one store of n vectors (a merged node's centroid takes a child's
// place) and a few arrays of length 2n.
//
// Ties are settled one way only: among equal distances the lower node id becomes a node's
// neighbour, and equal heap values never move above one another, so the dendrogram is fully
// determined by the input.
//
// The dendrogram: 4 * (n - 1) doubles, one row per merge in merge order: (smaller id, larger id,
// Euclidean distance between the two centroids at the merge, number of points under the new node).
// Points are nodes 0 .. n-1; the node made by row k is n + k. Centroid linkage is not monotone,
// so a row may be lower than an earlier one; rows are never reordered.
//
// Status (tested in this order): 1 data or output is null; 0 n is 0 (nothing done); 1 dimension is
// 0; 2 n or dimension is 2^31 or more, or (n - 1) * dimension is (the centroid store's size);
// 3 outputCapacity is below 4n - 4; 0 n is 1 (nothing written); 4 memory exhausted; 5 a distance
// came out as NaN (or any other standard exception); 255 any other failure; 0 success.
// Never throws; reentrant; releases everything it allocated on every path.
#include <cstddef>
#include <cstdint>

extern "C" std::uint32_t fastcluster_compute_centroid_linkage(const double* data, std::size_t n, std::size_t dimension,
                                                              double* output, std::size_t outputCapacity) noexcept;
