#pragma once
// The JSON text of a lexicon cache file, parsed into its top-level object. Shared by the English
// lexicon cache and the French/Spanish lexicons, which word their load errors alike.

#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vocastrand::frontend {

// what() says why the data cannot be read ("The data couldn't be read because ...").
struct LexiconJsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws LexiconJsonError for invalid JSON or a top level that is not an object.
nlohmann::json parseLexiconObject(std::string_view contents);

}  // namespace vocastrand::frontend
