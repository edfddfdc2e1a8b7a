#include "speech/models/HFClient.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "speech/models/DownloadTypes.hpp"
#include "tests/speech/models/DownloadTestSupport.hpp"
#include "tests/support/ManualClock.hpp"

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
