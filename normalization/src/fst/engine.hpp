// Weighted transducers over UTF-8 bytes and the one routine that runs text through them.
//
// A grammar is an immutable transducer in the tropical semiring whose labels are UTF-8 bytes
// (0 = epsilon). This header shows no FST-library type so that C++20 code can include it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fst {
namespace engine {

struct ArcSpec {
  int32_t input = 0;
  int32_t output = 0;
  float weight = 0.0f;
  int32_t next = 0;
};

struct StateSpec {
  float final_weight;  // +infinity: not final
  std::vector<ArcSpec> arcs;
};

class Grammar {
 public:
  // A transducer made from its states (start first-class, arcs in the given order). Arcs of each
  // state are kept as given; apply relies on them being sorted by input label.
  static Grammar from_states(int64_t start, const std::vector<StateSpec>& states);

  Grammar(Grammar&&) noexcept;
  Grammar& operator=(Grammar&&) noexcept;
  ~Grammar();

  int64_t start() const;
  int64_t num_states() const;
  int64_t num_arcs() const;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  explicit Grammar(std::unique_ptr<Impl> impl);
  friend std::optional<Grammar> parse_binary(std::string_view bytes);
  friend std::optional<Grammar> parse_gzip_binary(std::string_view member, bool* bad_gzip);
  std::unique_ptr<Impl> impl_;
};

// The best output of the grammar for the text: the lowest-weight complete path, ties broken by
// the state order described in apply's implementation. Nothing when the grammar has no path for the
// text or the best output is empty. Ill-formed UTF-8 in the output becomes U+FFFD.
std::optional<std::string> apply(const Grammar& grammar, std::string_view text);

// Parses an OpenFst binary file of FST type "vector", arc type "standard", version 2 or later,
// without symbol tables. Nothing when the bytes are not such a file.
std::optional<Grammar> parse_binary(std::string_view bytes);

// The same for the file held in one gzip member, inflated a piece at a time as it is parsed (the
// inflated file is never held whole). Nothing when the member is not valid gzip, which also sets
// `*bad_gzip` when given, or when the file is not such a binary.
std::optional<Grammar> parse_gzip_binary(std::string_view member, bool* bad_gzip = nullptr);

// Inflates one complete gzip member. Nothing when the bytes are not valid gzip.
std::optional<std::string> inflate_gzip(std::string_view bytes);

}  // namespace engine

// Builds a grammar from the library's own embedded gzip member. The embedded data is part of the
// program, so a failure ends the process.
engine::Grammar load_gz(std::string_view gzip_member);

}  // namespace fst
