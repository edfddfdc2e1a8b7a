#include <gtest/gtest.h>

#include <string>

#include "server/Routes.hpp"

namespace corvane::server {
namespace {

const std::string secret = "5f3c9a0e7b2d4c1a8e6f0b3d5a7c9e1f2b4d6f8a0c2e4a6c8e0a2c4e6a8c0e2f";
const std::string post = "POST /v1/audio/speech HTTP/1.1\r\nAuthorization: Bearer " + secret + "\r\nContent-Length: 1";

TEST(RoutesTest, TheModelListMatchesByPrefixOfTheHead) {
  EXPECT_EQ(kModelList.size(), 26u);
  for (const std::string head : {"GET /v1/models HTTP/1.1", "GET /v1/models/extra HTTP/1.1", "GET /v1/modelsx",
                                 "GET /v1/models"}) {
    EXPECT_TRUE(std::holds_alternative<ModelListRoute>(chooseRoute(head, "", secret)) ) << head;
  }
  for (const std::string head : {"get /v1/models HTTP/1.1", "GET /v1/model HTTP/1.1", " GET /v1/models",
                                 "HEAD /v1/models HTTP/1.1", "POST /v1/models HTTP/1.1", "GET /V1/models", ""}) {
    EXPECT_TRUE(std::holds_alternative<BadRequestRoute>(chooseRoute(head, "", secret))) << head;
  }
}

TEST(RoutesTest, SpeechNeedsAnObjectWithAStringInput) {
  const struct {
    std::string head;
    std::string body;
    bool speech;
    std::string input;
    std::optional<std::string> voice;
  } cases[] = {
      {post, R"({"input":"Hello there.","voice":"af_heart"})", true, "Hello there.", "af_heart"},
      {post, R"({"input":"Hi","voice":"bf_emma"})", true, "Hi", "bf_emma"},
      {post, R"({"input":"Hi","voice":5})", true, "Hi", std::nullopt},
      {post, R"({"input":"Hi","voice":null})", true, "Hi", std::nullopt},
      {post, R"({"input":"Hi","speed":2,"model":"x","response_format":"wav"})", true, "Hi", std::nullopt},
      {post, R"({"input":""})", true, "", std::nullopt},
      {post, R"(  {"input":"caf\u00e9 \ud83e\udd86"}  )", true, "caf\xC3\xA9 \xF0\x9F\xA6\x86", std::nullopt},
      {"POST /v1/audio/speechy HTTP/1.1\r\nAuthorization: Bearer " + secret, R"({"input":"Hi"})", true, "Hi", std::nullopt},
      {post, R"({"voice":"af_heart"})", false, "", std::nullopt},
      {post, R"({})", false, "", std::nullopt},
      {post, R"([])", false, "", std::nullopt},
      {post, R"(["input"])", false, "", std::nullopt},
      {post, R"("input")", false, "", std::nullopt},
      {post, R"({"input":5})", false, "", std::nullopt},
      {post, R"({"input":null})", false, "", std::nullopt},
      {post, R"({"input":["a"]})", false, "", std::nullopt},
      {post, R"({"input":"Hi")", false, "", std::nullopt},
      {post, "", false, "", std::nullopt},
      {post, "not json", false, "", std::nullopt},
      {post, "{\"input\":\"\xFF\"}", false, "", std::nullopt},
      {post, R"({"input":"a"} {"input":"b"})", false, "", std::nullopt},
      {"post /v1/audio/speech HTTP/1.1", R"({"input":"Hi"})", false, "", std::nullopt},
      {"PUT /v1/audio/speech HTTP/1.1", R"({"input":"Hi"})", false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const Route route = chooseRoute(c.head, c.body, secret);
    const auto* speech = std::get_if<SpeechRoute>(&route);
    ASSERT_EQ(speech != nullptr, c.speech) << c.head << " " << c.body;
    if (!speech) {
      EXPECT_TRUE(std::holds_alternative<BadRequestRoute>(route)) << c.body;
      continue;
    }
    EXPECT_EQ(speech->input, c.input) << c.body;
    EXPECT_EQ(speech->voice, c.voice) << c.body;
  }
}

// The input's length in characters (Unicode scalars, whatever their bytes or JSON escapes) is
// checked before anything is spoken.
TEST(RoutesTest, AnInputOverTheLimitTakesTheTooLongRoute) {
  const struct {
    std::string character;  // as written in the JSON text
    std::size_t count;
    bool tooLong;
  } cases[] = {
      {"a", kMaxInputCharacters, false},
      {"a", kMaxInputCharacters + 1, true},
      {"\\u00e9", kMaxInputCharacters, false},
      {"\\u00e9", kMaxInputCharacters + 1, true},
      {"\xF0\x9F\xA6\x86", kMaxInputCharacters, false},  // four bytes, one character
      {"\xF0\x9F\xA6\x86", kMaxInputCharacters + 7, true},
  };
  for (const auto& c : cases) {
    std::string input;
    for (std::size_t i = 0; i < c.count; ++i) input += c.character;
    const Route route = chooseRoute(post, "{\"input\":\"" + input + "\"}", secret);
    if (!c.tooLong) {
      EXPECT_TRUE(std::holds_alternative<SpeechRoute>(route)) << c.character << " " << c.count;
      continue;
    }
    const auto* tooLong = std::get_if<TextTooLongRoute>(&route);
    ASSERT_NE(tooLong, nullptr) << c.character << " " << c.count;
    EXPECT_EQ(tooLong->characters, c.count);
  }
  EXPECT_EQ(textTooLongMessage(20001),
            "The text to speak has 20001 characters; this server speaks at most 20000 characters per request. "
            "Send it in shorter pieces.\n");
}

TEST(RoutesTest, SpeechNeedsTheSecretAsABearerTokenInTheFirstAuthorizationHeader) {
  const std::string start = "POST /v1/audio/speech HTTP/1.1\r\nContent-Length: 14\r\n";
  std::string lastDigitChanged = secret;
  lastDigitChanged.back() = 'e';
  std::string firstDigitChanged = secret;
  firstDigitChanged.front() = '4';
  const struct {
    std::string authorization;
    bool speech;
  } cases[] = {
      {"Authorization: Bearer " + secret, true},
      {"authorization: bearer " + secret, true},
      {"AUTHORIZATION:\tBearer \t" + secret + " \t", true},
      {"Authorization: Bearer " + secret + "\r\nAuthorization: Bearer " + lastDigitChanged, true},
      {"", false},
      {"Authorization: Bearer " + lastDigitChanged, false},
      {"Authorization: Bearer " + firstDigitChanged, false},
      {"Authorization: Bearer " + secret.substr(0, 63), false},
      {"Authorization: Bearer " + secret + "0", false},
      {"Authorization: Bearer " + secret + " extra", false},
      {"Authorization: Bearer ", false},
      {"Authorization: Bearer", false},
      {"Authorization: " + secret, false},
      {"Authorization: Basic " + secret, false},
      {"Authorization: Bearer" + secret, false},
      {"Authorization : Bearer " + secret, false},
      {"X-Authorization: Bearer " + secret, false},
      {"Authorization: Bearer " + lastDigitChanged + "\r\nAuthorization: Bearer " + secret, false},
      {"X-Note: Authorization: Bearer " + secret, false},
  };
  for (const auto& c : cases) {
    const std::string head = start + c.authorization;
    const Route route = chooseRoute(head, R"({"input":"Hi"})", secret);
    EXPECT_EQ(std::holds_alternative<SpeechRoute>(route), c.speech) << c.authorization;
    EXPECT_EQ(std::holds_alternative<UnauthorizedRoute>(route), !c.speech) << c.authorization;
  }
  // The secret is looked at before the body: a request without it learns nothing of its body.
  EXPECT_TRUE(std::holds_alternative<UnauthorizedRoute>(chooseRoute(start, "not json", secret)));
  EXPECT_TRUE(std::holds_alternative<BadRequestRoute>(chooseRoute(post, "not json", secret)));
  // The model list needs no secret.
  EXPECT_TRUE(std::holds_alternative<ModelListRoute>(chooseRoute("GET /v1/models HTTP/1.1", "", secret)));
}

// Every route but a speech request with the secret is known from the head alone, so its body is
// never read; the body decides only for the account's own speech requests.
TEST(RoutesTest, TheHeadAloneDecidesEveryRouteButSpeechWithTheSecret) {
  const std::string noSecret = "POST /v1/audio/speech HTTP/1.1\r\nContent-Length: 14";
  EXPECT_TRUE(std::holds_alternative<ModelListRoute>(routeByHead("GET /v1/models HTTP/1.1\r\nContent-Length: 5", secret).value()));
  EXPECT_TRUE(std::holds_alternative<BadRequestRoute>(routeByHead("POST /v1/other HTTP/1.1", secret).value()));
  EXPECT_TRUE(std::holds_alternative<BadRequestRoute>(routeByHead("", secret).value()));
  EXPECT_TRUE(std::holds_alternative<UnauthorizedRoute>(routeByHead(noSecret, secret).value()));
  EXPECT_TRUE(
      std::holds_alternative<UnauthorizedRoute>(routeByHead(noSecret + "\r\nAuthorization: Bearer x", secret).value()));
  EXPECT_FALSE(routeByHead(post, secret).has_value());
  // The route the whole request takes agrees with the head's, whatever the body.
  for (const std::string body : {"", "not json", R"({"input":"Hi"})"}) {
    EXPECT_TRUE(std::holds_alternative<UnauthorizedRoute>(chooseRoute(noSecret, body, secret))) << body;
  }
}

}  // namespace
}  // namespace corvane::server
