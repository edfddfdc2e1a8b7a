// The process-wide custom spoken-to-written rules: a spoken form (matched case-insensitively
// against a whole text) and the written form that replaces it. The only mutable state of the
// library; every function is safe on any number of threads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace custom_rules {

// Adds the rule, or replaces the written form of the rule with the same spoken form. The spoken
// form is stored lower-cased and in composed form, not trimmed.
void add_rule(std::string_view spoken, std::string_view written);

// Removes the rule of this spoken form; true when one was removed.
bool remove_rule(std::string_view spoken);

void clear_rules();

std::size_t rule_count();

// The written form of the rule whose spoken form equals the lower-cased, trimmed text.
std::optional<std::string> parse(std::string_view text);

}  // namespace custom_rules
