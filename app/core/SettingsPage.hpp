#pragma once
// The pages of the settings window, by their raw names; the model holds one as a request to
// switch the open settings window to it.

#include <QString>
#include <array>
#include <optional>

namespace corvane::app {

enum class Page { setup, general, voice, quib, shortcuts, feedback };

inline constexpr std::array<Page, 6> allPages = {Page::setup, Page::general, Page::voice,
                                                 Page::quib, Page::shortcuts, Page::feedback};

inline QString rawValue(Page page) {
  switch (page) {
    case Page::setup: return QStringLiteral("setup");
    case Page::general: return QStringLiteral("general");
    case Page::voice: return QStringLiteral("voice");
    case Page::quib: return QStringLiteral("quib");
    case Page::shortcuts: return QStringLiteral("shortcuts");
    case Page::feedback: return QStringLiteral("feedback");
  }
  return QString();
}

// Exactly the six raw names give a page; any other text gives none.
inline std::optional<Page> pageFromRawValue(const QString& raw) {
  for (const Page page : allPages) {
    if (rawValue(page) == raw) return page;
  }
  return std::nullopt;
}

}  // namespace corvane::app
