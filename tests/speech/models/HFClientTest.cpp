#include "speech/models/HFClient.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "speech/models/DownloadTypes.hpp"
#include "tests/speech/models/DownloadTestSupport.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/ScopedLocale.hpp"

namespace {

using namespace vocastrand::models;
using platform::net::HTTPResponse;
using testsupport::ScopedEnv;

HTTPResponse responseWith(std::string_view name, std::string_view value) {
  HTTPResponse response;
  response.statusCode = 200;
  response.headers.add(name, value);
  return response;
}

TEST(HFClientTest, TokenPrecedenceReachesTheHub) {
  testsupport::FakeHub hub;
  hub.addFile("o/r", "a.json", "[]");
  struct Case {
    const char* hfToken;
    const char* hubToken;
    const char* apiToken;
    std::optional<std::string> header;
  };
  const Case cases[] = {
      {"one", "two", "three", "Bearer one"},
      {nullptr, "two", "three", "Bearer two"},
      {nullptr, nullptr, "three", "Bearer three"},
      {"", "two", "three", "Bearer "},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv a("HF_TOKEN", c.hfToken), b("HUGGING_FACE_HUB_TOKEN", c.hubToken), d("HUGGINGFACEHUB_API_TOKEN", c.apiToken);
    hub.clearLog();
    const auto result = ModelHub::fetchWithAuth(hub.resolveURL("o/r", "a.json"));
    EXPECT_EQ(result.response.statusCode, 200);
    const auto logged = hub.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].header("authorization"), c.header);
  }
}

TEST(HFClientTest, FetchWithAuthReturnsErrorStatusesAndHonoursOfflineMode) {
  testsupport::FakeHub hub;
  const auto missing = ModelHub::fetchWithAuth(hub.resolveURL("o/r", "nothing.bin"));
  EXPECT_EQ(missing.response.statusCode, 404);

  ModelHub::setOfflineMode(true);
  hub.clearLog();
  const std::string url = hub.resolveURL("o/r", "nothing.bin");
  try {
    ModelHub::fetchWithAuth(url);
    ADD_FAILURE() << "expected networkDisabled";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadErrorKind::networkDisabled);
    EXPECT_EQ(std::string(error.what()), "Vocastrand offline mode: fetchWithAuth(" + url + ") blocked");
  }
  ModelHub::setOfflineMode(false);
  EXPECT_TRUE(hub.requests().empty());
}

TEST(HFClientTest, NextPageLinks) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"(<https://hub.test/p1>; rel="prev", <https://hub.test/p3>; rel="NEXT")", "https://hub.test/p3"},
      {R"(<https://hub.test/last>; rel="last")", std::nullopt},
      {R"(<https://hub.test/n>; rel="prefetch next")", "https://hub.test/n"},
      {R"(<https://hub.test/n>; title="x"; rel=next)", "https://hub.test/n"},
      {R"(<not a url>; rel="next")", std::nullopt},
      {R"(<relative/page>; rel="next")", std::nullopt},
      {R"(https://hub.test/n; rel="next")", std::nullopt},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(HFClient::nextPageURL(responseWith("Link", header)), expected) << header;
  }
  EXPECT_EQ(HFClient::nextPageURL(HTTPResponse{}), std::nullopt);
}

TEST(HFClientTest, RetryAfterSecondsAndDates) {
  testsupport::ManualClockScope manual;
  const std::time_t inTen = std::chrono::system_clock::to_time_t(manual.clock.wallNow()) + 10;
  char date[64];
  std::tm parts{};
  gmtime_r(&inTen, &parts);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &parts);

  EXPECT_EQ(HFClient::retryAfter(responseWith("Retry-After", "120")), 120.0);
  EXPECT_EQ(HFClient::retryAfter(responseWith("Retry-After", "1.5")), 1.5);
  EXPECT_EQ(HFClient::retryAfter(responseWith("Retry-After", "-5")), 0.0);
  EXPECT_EQ(HFClient::retryAfter(responseWith("Retry-After", "soon")), std::nullopt);
  EXPECT_EQ(HFClient::retryAfter(responseWith("Retry-After", " 5")), std::nullopt);
  EXPECT_EQ(HFClient::retryAfter(HTTPResponse{}), std::nullopt);
  const auto wait = HFClient::retryAfter(responseWith("Retry-After", date));
  ASSERT_TRUE(wait.has_value()) << date;
  EXPECT_GT(*wait, 8.9);
  EXPECT_LE(*wait, 10.0);
  manual.clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(HFClient::retryAfter(responseWith("Retry-After", date)), 0.0);
}

// HTTP dates and numbers are English and C-formatted whatever the process locale says.
TEST(HFClientTest, RetryAfterIsReadTheSameUnderAGermanLocale) {
  testsupport::ManualClockScope manual;
  const auto now = std::chrono::system_clock::to_time_t(manual.clock.wallNow());
  testsupport::ScopedLocale locale(testsupport::kGermanLocale);
  ASSERT_TRUE(locale.applied()) << testsupport::kGermanLocaleHint;
  char german[64];
  std::tm parts{};
  gmtime_r(&now, &parts);
  std::strftime(german, sizeof german, "%a, %d %b %Y", &parts);
  ASSERT_EQ(std::string(german).substr(0, 2), std::string("SoMoDiMiDoFrSa").substr(2 * parts.tm_wday, 2)) << german;

  const auto inSeconds = [&](std::int64_t delta) {
    const std::time_t when = now + delta;
    std::tm utc{};
    gmtime_r(&when, &utc);
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return std::string(text);
  };
  // Several days apart, so that more than one day and month name is read.
  for (const std::int64_t delta : {10, 3 * 86400 + 7, 40 * 86400 + 1}) {
    const auto wait = HFClient::retryAfter(responseWith("Retry-After", inSeconds(delta)));
    ASSERT_TRUE(wait.has_value()) << inSeconds(delta);
    const double fraction =
        std::chrono::duration<double>(manual.clock.wallNow() - std::chrono::system_clock::from_time_t(now)).count();
    EXPECT_NEAR(*wait, static_cast<double>(delta) - fraction, 1e-6) << inSeconds(delta);
  }
  EXPECT_EQ(HFClient::retryAfter(responseWith("Retry-After", "1.5")), 1.5);
  EXPECT_EQ(HFClient::retryAfter(responseWith("Retry-After", "2.5e1")), 25.0);
  EXPECT_EQ(HFClient::retryAfter(responseWith("Retry-After", "1,5")), std::nullopt);
  // Fixed dates in the past, and malformed ones.
  EXPECT_EQ(HFClient::retryAfter(responseWith("Retry-After", "Sunday, 06 Nov 1994 08:49:37 GMT")), 0.0);
  for (const std::string& bad : {std::string(german) + " 08:49:37 GMT", std::string("So, 06 Nov 1994 08:49:37 GMT"),
                                std::string("Sun, 06 Mär 1994 08:49:37 GMT"), std::string("Sun, 31 Feb 1994 08:49:37 GMT"),
                                std::string("Sun, 06 Nov 1994 25:49:37 GMT"), std::string("Sun, 06 Nov 1994 08:49:37 CET"),
                                std::string("Sun, 06 Nov 94 08:49:37 GMT"), std::string("Sun 06 Nov 1994 08:49:37 GMT")}) {
    EXPECT_EQ(HFClient::retryAfter(responseWith("Retry-After", bad)), std::nullopt) << bad;
  }
}

TEST(HFClientTest, HtmlIsToldFromJson) {
  EXPECT_TRUE(HFClient::looksLikeHTML("  \n<!DOCTYPE HTML><html></html>"));
  EXPECT_TRUE(HFClient::looksLikeHTML("<html><body>busy</body></html>"));
  EXPECT_TRUE(HFClient::looksLikeHTML("<?xml version=\"1.0\"?><Error/>"));
  EXPECT_FALSE(HFClient::looksLikeHTML("[{\"path\": \"<html\"}]"));
  EXPECT_FALSE(HFClient::looksLikeHTML(std::string(600, ' ') + "<html>"));

  EXPECT_NO_THROW(HFClient::validateJSONResponse("[]", "p"));
  EXPECT_NO_THROW(HFClient::validateJSONResponse(" {\"a\": 1}", "p"));
  try {
    HFClient::validateJSONResponse("\n  <p>" + std::string(300, 'x') + "</p>", "sub/dir");
    ADD_FAILURE() << "expected htmlErrorResponse";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadErrorKind::htmlErrorResponse);
    EXPECT_EQ(error.path(), "sub/dir");
    EXPECT_EQ(error.message(), "<p>" + std::string(97, 'x'));
  }
  // Not UTF-8: only a real HTML start is refused, with an empty snippet.
  std::string binary = "<html>\xff\xfe";
  try {
    HFClient::validateJSONResponse(binary, "x");
    ADD_FAILURE() << "expected htmlErrorResponse";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.message(), "");
  }
  EXPECT_NO_THROW(HFClient::validateJSONResponse("<b>\xff", "x"));
}

}  // namespace
