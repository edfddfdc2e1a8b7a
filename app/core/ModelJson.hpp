#pragma once
// The model as JSON: every published and computed property under its own name (the field that
// C++ calls autoRead under its name "auto"), the plain fields beside them, an absent value as
// null, dates as ISO 8601 texts in UTC. Numbers are written independently of the locale.

#include <string>

#include "app/core/Model.hpp"

namespace corvane::app {

// ISO 8601 in UTC with microseconds, for example "2026-12-13T22:42:10.123456Z".
std::string isoDate(Date date);

// The model as a JSON text, indented by two spaces.
std::string modelJson(const Model& model);

}  // namespace corvane::app
