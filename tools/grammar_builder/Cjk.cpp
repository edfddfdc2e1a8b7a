#include "tools/grammar_builder/Cjk.hpp"

#include "tools/grammar_builder/Numbers.hpp"

namespace gb {

std::string cjk_group(const CjkNumerals& numerals, const std::string& digits, bool leading) {
  static const std::vector<std::string> places = {"千", "百", "十", ""};
  const std::string padded = std::string(4 - digits.size(), '0') + digits;
  std::string out;
  bool pending_zero = false;
  bool started = false;
  for (size_t i = 0; i < 4; ++i) {
    const int d = padded[i] - '0';
    if (d == 0) {
      // Chinese says 零 once for a run of skipped places between spoken ones, and before a later
      // group that starts with zeros.
      if (numerals.chinese && (started || !leading)) pending_zero = true;
      continue;
    }
    if (pending_zero) out += numerals.digits[0];
    pending_zero = false;
    const bool first_of_number = leading && !started;
    // 一 before 十/百/千: Japanese drops it; Chinese drops it only before 十 at the very start.
    const bool drop_one = d == 1 && !places[i].empty() &&
                          (numerals.chinese ? (places[i] == "十" && first_of_number) : true);
    if (!drop_one) out += numerals.digits[static_cast<size_t>(d)];
    out += places[i];
    started = true;
  }
  return out;
}

Fst cjk_cardinal(const CjkNumerals& numerals) {
  std::vector<DigitGroup> groups;
  for (const std::string& scale : numerals.scales) {
    groups.push_back({4, [numerals, scale](const std::string& digits, bool leading) {
                        std::string reading = cjk_group(numerals, digits, leading);
                        // Japanese keeps 一 before 万, 億, 兆 (一万), and so does Chinese.
                        if (!scale.empty() && reading.empty()) return reading;
                        return reading + scale;
                      }});
  }
  const Fst plain = grouped_cardinal(groups, "", numerals.zero, "");
  // Numbers written with thousands commas (up to 9,999,999) read like the same digits without them.
  const Fst three = repeat(digit(), 3, 3);
  const Fst commas = concat({byte_range('1', '9'), repeat(digit(), 0, 2), del(","), three, opt(concat({del(","), three}))});
  return optimize(unite({plain, compose(commas, plain)}));
}

Fst first_of_two_numbers(const Fst& number) {
  return compose(star(unite({weighted(digit(), 0.001f), accept(",")})), number);
}

Fst cjk_small_number(const CjkNumerals& numerals, int from, int to) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int n = from; n <= to; ++n) {
    const std::string reading = cjk_group(numerals, std::to_string(n), true);
    pairs.emplace_back(std::to_string(n), reading);
    if (n < 10) pairs.emplace_back("0" + std::to_string(n), reading);
  }
  return string_map(pairs);
}

}  // namespace gb
