#pragma once
// Small MeCab-format dictionary files written byte by byte, so that tests control every key,
// record, category and cost:
//  - `doubleArray` lays out a double-array trie over UTF-8 keys (each state's terminal at its
//    base, the child on byte b at base + b + 1, the owner recorded in `check`);
//  - `lexiconFile` wraps a trie, word records and a feature section in the 72-byte header;
//  - `Words` groups word records by surface, one trie value (first record << 8 | count) per key;
//  - `charFile` and `matrixFile` write the category map and the connection costs.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TempDir.hpp"

namespace mecabfixture {

inline void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Units (base, check) of a double array holding `keys` with their values.
inline std::vector<std::pair<std::int32_t, std::uint32_t>> doubleArray(const std::map<std::string, std::int64_t>& keys) {
  struct Node {
    std::map<unsigned char, int> children;
    bool terminal = false;
    std::int64_t value = 0;
    std::int64_t slot = -1;  // the unit that leads here (0 for the root)
  };
  std::vector<Node> nodes(1);
  nodes[0].slot = 0;
  for (const auto& [key, value] : keys) {
    int at = 0;
    for (unsigned char b : key) {
      auto found = nodes[at].children.find(b);
      if (found == nodes[at].children.end()) {
        nodes.push_back({});
        found = nodes[at].children.emplace(b, static_cast<int>(nodes.size() - 1)).first;
      }
      at = found->second;
    }
    nodes[at].terminal = true;
    nodes[at].value = value;
  }
  std::vector<std::pair<std::int32_t, std::uint32_t>> units(1, {0, 0});
  std::set<std::int64_t> usedSlots{0};
  std::set<std::int64_t> usedBases;
  const auto setUnit = [&](std::int64_t index, std::int32_t base, std::uint32_t check) {
    if (units.size() <= static_cast<std::size_t>(index)) units.resize(index + 1, {0, 0xFFFFFFFFu});
    units[index] = {base, check};
    usedSlots.insert(index);
  };
  std::vector<int> queue{0};
  for (std::size_t q = 0; q < queue.size(); ++q) {
    Node& node = nodes[queue[q]];
    std::int64_t base = 1;
    const auto fits = [&](std::int64_t s) {
      if (usedBases.count(s) || (node.terminal && usedSlots.count(s))) return false;
      for (const auto& child : node.children) {
        if (usedSlots.count(s + child.first + 1)) return false;
      }
      return true;
    };
    while (!fits(base)) ++base;
    usedBases.insert(base);
    units[node.slot].first = static_cast<std::int32_t>(base);
    if (node.terminal) setUnit(base, static_cast<std::int32_t>(-node.value - 1), static_cast<std::uint32_t>(base));
    for (const auto& [b, child] : node.children) {
      nodes[child].slot = base + b + 1;
      setUnit(nodes[child].slot, 0, static_cast<std::uint32_t>(base));
      queue.push_back(child);
    }
  }
  return units;
}

struct Record {
  std::uint16_t left = 0;
  std::uint16_t right = 0;
  std::int16_t cost = 0;
  std::uint32_t featureOffset = 0;
};

// A whole "sys.dic" / "unk.dic" file.
inline std::string lexiconFile(const std::map<std::string, std::int64_t>& keys, const std::vector<Record>& records,
                               const std::string& features, std::uint32_t leftSize, std::uint32_t rightSize) {
  const auto units = doubleArray(keys);
  std::string out;
  put(out, 0xef718f77, 4);
  put(out, 102, 4);
  put(out, 0, 4);
  put(out, std::max<std::size_t>(records.size(), 1), 4);
  put(out, leftSize, 4);
  put(out, rightSize, 4);
  put(out, units.size() * 8, 4);
  put(out, records.size() * 16, 4);
  put(out, features.size(), 4);
  out.append(36, '\0');
  for (const auto& [base, check] : units) {
    put(out, static_cast<std::uint32_t>(base), 4);
    put(out, check, 4);
  }
  for (const Record& r : records) {
    put(out, r.left, 2);
    put(out, r.right, 2);
    put(out, 0, 2);
    put(out, static_cast<std::uint16_t>(r.cost), 2);
    put(out, r.featureOffset, 4);
    put(out, 0, 4);
  }
  return out + features;
}

// Word records grouped by surface, in the order they were added per surface.
class Words {
 public:
  Words& add(const std::string& surface, std::uint16_t left, std::uint16_t right, std::int16_t cost,
             const std::string& feature) {
    bySurface_[surface].push_back({left, right, cost, feature});
    return *this;
  }
  std::string file(std::uint32_t leftSize, std::uint32_t rightSize) const {
    std::map<std::string, std::int64_t> keys;
    std::vector<Record> records;
    std::string features;
    for (const auto& [surface, words] : bySurface_) {
      keys[surface] = static_cast<std::int64_t>(records.size()) << 8 | static_cast<std::int64_t>(words.size());
      for (const Word& w : words) {
        records.push_back({w.left, w.right, w.cost, static_cast<std::uint32_t>(features.size())});
        features += w.feature;
        features.push_back('\0');
      }
    }
    return lexiconFile(keys, records, features, leftSize, rightSize);
  }

 private:
  struct Word {
    std::uint16_t left, right;
    std::int16_t cost;
    std::string feature;
  };
  std::map<std::string, std::vector<Word>> bySurface_;
};

inline std::uint32_t charRecord(std::uint32_t typeMask, std::uint32_t defaultType, std::uint32_t length, bool group,
                                bool invoke) {
  return typeMask | defaultType << 18 | length << 26 | (group ? 1u : 0u) << 30 | (invoke ? 1u : 0u) << 31;
}

// "char.bin": every code point gets `fallback` unless `records` names it.
inline std::string charFile(const std::vector<std::string>& names, const std::map<char32_t, std::uint32_t>& records,
                            std::uint32_t fallback) {
  std::string out;
  put(out, names.size(), 4);
  for (const std::string& name : names) {
    std::string field = name.substr(0, 32);
    field.resize(32, '\0');
    out += field;
  }
  for (char32_t c = 0; c < 0xFFFF; ++c) {
    const auto found = records.find(c);
    put(out, found == records.end() ? fallback : found->second, 4);
  }
  return out;
}

// "matrix.bin" with cost(right id r, left id l) at r + L * l.
template <class Cost>
std::string matrixFile(std::uint16_t leftSize, std::uint16_t rightSize, Cost cost) {
  std::string out;
  put(out, leftSize, 2);
  put(out, rightSize, 2);
  for (int l = 0; l < rightSize; ++l) {
    for (int r = 0; r < leftSize; ++r) put(out, static_cast<std::uint16_t>(cost(r, l)), 2);
  }
  return out;
}

}  // namespace mecabfixture
