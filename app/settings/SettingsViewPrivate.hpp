#pragma once
// Helpers the settings pages share (not part of the settings library's interface).

#include <QLabel>
#include <QString>

#include "app/core/Model.hpp"
#include "app/ui/Look.hpp"

namespace corvane::settings {

// The printable shortcut of a command; "" when it has none or it is off.
QString keyLabel(const app::Model& m, const QString& cmd);
// X11 needs no permission to read the selection: asking records the moment and reads again what
// the desktop allows.
void askAccessibility(app::Model& m);
// More than 5 seconds since the last ask and still not allowed.
bool accessibilityLooksStale(const app::Model& m);
// A section footer: plain text, or text with Markdown links.
QLabel* footerLabel(const QString& text);
QLabel* footerMarkdown(const QString& markdown, ui::Look look);
// The cloud writer's provider as the page names it: "OpenRouter" or "Anthropic".
QString cloudProviderName(const QString& cloud);
// Markdown links to OpenRouter's key page, its model list and Anthropic's console.
QString openRouterKeysLink();
QString openRouterModelsLink();
QString anthropicConsoleLink();

}  // namespace corvane::settings
