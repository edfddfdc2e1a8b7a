/*
 * Writes a Model out as JSON by walking its Qt meta-object, so a property newly declared on Model
 * appears in the text without a change here as long as its type is known. modelJson reads each
 * such property as a QVariant and hands it to propertyJson, which tries one C++ type after another
 * through tryConvert until one matches. Small helpers give the JSON form of dates, replies and
 * history entries. Values that are not properties are added by hand at the end, and the ordered
 * JSON type keeps members in the order they were added.
 */
#include "app/core/ModelJson.hpp"

#include <QMetaProperty>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace corvane::app {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text) { return text.toStdString(); }

Json dateJson(const Date& date) { return isoDate(date); }

Json replyJson(const Reply& reply) {
  return Json{{"key", utf8(reply.key)},
              {"name", utf8(reply.name)},
              {"date", isoDate(reply.date)},
              {"gist", utf8(reply.gist)},
              {"canJump", reply.canJump}};
}

Json entryJson(const SpeechEntry& entry) {
  return Json{{"at", entry.at}, {"project", utf8(entry.project)}, {"text", utf8(entry.text)}, {"id", utf8(entry.id())}};
}

// Compares the stored type exactly and lets QVariant convert nothing, so a property of type int
// would match neither double nor qint64. The exact match is also what makes the static_cast on
// constData valid. When the value is neither a T nor an optional T, `out` stays untouched and the
// caller can go on to the next type.
template <typename T, typename Convert>
bool tryConvert(const QVariant& value, Json& out, Convert convert) {
  if (value.metaType() == QMetaType::fromType<T>()) {
    out = convert(*static_cast<const T*>(value.constData()));
    return true;
  }
  if (value.metaType() == QMetaType::fromType<std::optional<T>>()) {
    const auto& optional = *static_cast<const std::optional<T>*>(value.constData());
    out = optional ? Json(convert(*optional)) : Json(nullptr);
    return true;
  }
  return false;
}

// The || chain stops at the first type that fits, and that call has already filled `out`. A type
// missing from the chain throws instead of being written as null, so a new kind of property needs
// its own tryConvert here.
Json propertyJson(const QVariant& value, const char* name) {
  Json out;
  const auto same = [](const auto& v) { return v; };
  if (tryConvert<bool>(value, out, same) || tryConvert<double>(value, out, same) ||
      tryConvert<qint64>(value, out, same) || tryConvert<QString>(value, out, utf8) ||
      tryConvert<Date>(value, out, dateJson) || tryConvert<Reply>(value, out, replyJson) ||
      tryConvert<Page>(value, out, [](Page page) { return utf8(rawValue(page)); }) ||
      tryConvert<InstallOffer>(value, out, [](const InstallOffer& offer) {
        return Json{{"cmd", utf8(offer.cmd)}, {"size", utf8(offer.size)}};
      }) ||
      tryConvert<StringMap>(value, out, [](const StringMap& map) {
        Json object = Json::object();
        for (auto it = map.begin(); it != map.end(); ++it) object[utf8(it.key())] = utf8(it.value());
        return object;
      }) ||
      tryConvert<NumberMap>(value, out, [](const NumberMap& map) {
        Json object = Json::object();
        for (auto it = map.begin(); it != map.end(); ++it) object[utf8(it.key())] = it.value();
        return object;
      }) ||
      tryConvert<StringSet>(value, out, [](const StringSet& set) {
        // Sorted so that equal sets give the same text, whatever order the set hands its items out
        // in.
        QStringList sorted(set.begin(), set.end());
        sorted.sort();
        Json array = Json::array();
        for (const QString& item : sorted) array.push_back(utf8(item));
        return array;
      }) ||
      tryConvert<ComboMap>(value, out, [](const ComboMap& map) {
        Json object = Json::object();
        for (auto it = map.begin(); it != map.end(); ++it) object[utf8(it.key())] = Json{{"key", it->key}, {"mods", it->mods}};
        return object;
      }) ||
      tryConvert<ReplyList>(value, out, [](const ReplyList& list) {
        Json array = Json::array();
        for (const Reply& reply : list) array.push_back(replyJson(reply));
        return array;
      }) ||
      tryConvert<History>(value, out, [](const History& list) {
        Json array = Json::array();
        for (const SpeechEntry& entry : list) array.push_back(entryJson(entry));
        return array;
      })) {
    return out;
  }
  throw std::logic_error(std::string("no JSON form for the model property ") + name + " of type " +
                         value.metaType().name());
}

}  // namespace

std::string isoDate(Date date) {
  const auto since = date.time_since_epoch();
  // floor rounds down before 1970 too, which keeps the fraction non-negative: 0.25 s before the
  // epoch becomes second -1 and 750,000 microseconds.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(since - seconds).count();
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm parts{};
  ::gmtime_r(&whole, &parts);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<long long>(micro));
  return buffer;
}

std::string modelJson(const Model& model) {
  Json dump = Json::object();
  const QMetaObject* meta = model.metaObject();
  // Starting at propertyOffset leaves out inherited properties, such as QObject's objectName.
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    const std::string name = std::string(property.name()) == "autoRead" ? "auto" : property.name();
    dump[name] = propertyJson(property.read(&model), property.name());
  }
  dump["tick"] = model.tick();
  dump["micOn"] = model.micOn();
  dump["micPolls"] = model.micPolls();
  dump["awaySince"] = model.awaySince() ? Json(isoDate(*model.awaySince())) : Json(nullptr);
  dump["modelSaved"] = model.modelSaved();
  return dump.dump(2);
}

}  // namespace corvane::app
