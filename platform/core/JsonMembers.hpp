#pragma once
// Reading a few named members of a JSON object without building the rest of it. A document parser
// builds every member it reads: 8 MiB of "{}," in one array cost it over 200 MB. A reader that
// uses only some scalar members of the top level has the rest skipped as it is read. Header-only:
// its includers link nlohmann_json themselves.

#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// The JSON object `text` with only those top-level members whose names are among `names` and
// whose values are no array or object; every other member, and every array or object below the
// top level, is skipped unbuilt. A text whose top level is no object gives a value that is no
// object (an array's is skipped too), and a text that is no JSON a discarded value. The parser
// still keeps a few bytes for every level of nesting: check that first (jsonNestsWithin).
inline nlohmann::json parseTopLevelScalars(std::string_view text, std::initializer_list<std::string_view> names) {
  using Event = nlohmann::json::parse_event_t;
  const auto keep = [names](int depth, Event event, nlohmann::json& parsed) {
    if (event == Event::key) {
      if (depth != 1) return false;
      const auto& name = parsed.get_ref<const std::string&>();
      for (const std::string_view wanted : names) {
        if (name == wanted) return true;
      }
      return false;
    }
    if (event == Event::array_start) return false;
    if (event == Event::object_start) return depth == 0;
    return true;
  };
  return nlohmann::json::parse(text, keep, /*allow_exceptions=*/false);
}

}  // namespace platform
