#pragma once
// Words that English phonemizers always spell letter by letter when written exactly so.

#include <string>
#include <unordered_set>

namespace vocastrand::frontend::EnglishInitialisms {

// "AI" and "US" (case-sensitive).
const std::unordered_set<std::string>& letterNameOverrides();

}  // namespace vocastrand::frontend::EnglishInitialisms
