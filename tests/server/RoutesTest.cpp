/*
 * Checks how an HTTP request becomes a route and how a route becomes a reply. chooseRoute takes
 * the head, the body and the expected secret and returns a variant; the tests look at which
 * alternative it holds and at the fields inside it. routeByHead works from the head and the
 * secret, and returns an empty optional when the body is needed to decide. immediateReply turns a
 * route into a status, headers and a JSON body, or into an empty optional for speech. The tests
 * share two constants and no changing state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/Routes.hpp"

namespace corvane::server {
namespace {

// 64 hexadecimal digits. The bearer token cases depend on its length and on its first and last
// digits, so a new value must keep them in step.
const std::string secret = "5f3b9835af5b0641306120f5f0593e5cc54547c29153d9d5055ed433df8e8a2a";
// Built from secret, so it must stay below it: globals in one source file are initialised in the
// order they are written. The Content-Length of 1 does not match the bodies used with this head,
// because chooseRoute gets the body as a separate argument.
const std::string post = "POST /v1/audio/speech HTTP/1.1\r\nAuthorization: Bearer " + secret + "\r\nContent-Length: 1";

// Routes match by method (case-sensitive) and path; the query and an absolute-form target's
// scheme and host do not count.
TEST(RoutesTest, RoutesMatchByMethodAndPath) {
  // The reply test compares the body with this same constant, so a change in the length of the
  // list shows up here and not there.
  EXPECT_EQ(kModelList.size(), 26u);
  // list and listHead expect the same route type and differ in its headOnly flag.
  enum Kind { list, listHead, model, options, notFound, notAllowed, badRequest, unauthorized };
  const struct {
    std::string head;
    Kind kind;
    // Compared for the options and notAllowed kinds; the other rows leave it empty.
    std::string_view allow;
  } cases[] = {
      {"GET /v1/models HTTP/1.1", list, ""},
      {"GET /v1/models HTTP/1.0\r\nHost: x", list, ""},
      {"GET /v1/models?limit=1 HTTP/1.1", list, ""},
      {"GET http://127.0.0.1:8891/v1/models HTTP/1.1", list, ""},
      {"GET /v1/models", list, ""},
      {"HEAD /v1/models HTTP/1.1", listHead, ""},
      {"GET /v1/models/rivaru HTTP/1.1", model, ""},
      {"OPTIONS /v1/models HTTP/1.1", options, kModelsAllow},
      {"OPTIONS /v1/audio/speech HTTP/1.1", options, kSpeechAllow},
      {"OPTIONS * HTTP/1.1", options, kServerAllow},
      {"GET /v1/models/extra HTTP/1.1", notFound, ""},
      {"GET /v1/modelsx", notFound, ""},
      {"GET /v1/model HTTP/1.1", notFound, ""},
      {"GET /V1/models", notFound, ""},
      {"POST /v1/audio/speechy HTTP/1.1\r\nAuthorization: Bearer " + secret, notFound, ""},
      {"OPTIONS /nothing HTTP/1.1", notFound, ""},
      {"get /v1/models HTTP/1.1", notAllowed, kModelsAllow},
      {"POST /v1/models HTTP/1.1", notAllowed, kModelsAllow},
      {"GET /v1/audio/speech HTTP/1.1", notAllowed, kSpeechAllow},
      {"post /v1/audio/speech HTTP/1.1\r\nAuthorization: Bearer " + secret, notAllowed, kSpeechAllow},
      {"PUT /v1/audio/speech HTTP/1.1\r\nAuthorization: Bearer " + secret, notAllowed, kSpeechAllow},
      {"POST /v1/audio/speech HTTP/1.1", unauthorized, ""},
      {" GET /v1/models", badRequest, ""},
      {"GET  /v1/models HTTP/1.1", badRequest, ""},
      {"GET /v1/models HTTP/2.0", badRequest, ""},
      {"GET /v1/models HTTP/1.1 x", badRequest, ""},
      {"GET", badRequest, ""},
      {"", badRequest, ""},
  };
  for (const auto& c : cases) {
    // The body is empty throughout, so these results come from the head. The POST rows aimed at a
    // wrong path or method carry the secret, which shows that a valid token does not change a 404
    // or 405 outcome.
    const Route route = chooseRoute(c.head, "", secret);
    switch (c.kind) {
      case list:
      case listHead: {
        const auto* listRoute = std::get_if<ModelListRoute>(&route);
        // ASSERT leaves the test at once, which keeps the next line from dereferencing a null
        // pointer. The cases after a failed one are then not run.
        ASSERT_NE(listRoute, nullptr) << c.head;
        EXPECT_EQ(listRoute->headOnly, c.kind == listHead) << c.head;
        break;
      }
      case model:
        EXPECT_TRUE(std::holds_alternative<ModelRoute>(route)) << c.head;
        break;
      case options:
        // Checked with ASSERT because std::get throws when the variant holds another alternative.
        ASSERT_TRUE(std::holds_alternative<OptionsRoute>(route)) << c.head;
        EXPECT_EQ(std::get<OptionsRoute>(route).allow, c.allow) << c.head;
        break;
      case notFound:
        EXPECT_TRUE(std::holds_alternative<NotFoundRoute>(route)) << c.head;
        break;
      case notAllowed:
        ASSERT_TRUE(std::holds_alternative<MethodNotAllowedRoute>(route)) << c.head;
        EXPECT_EQ(std::get<MethodNotAllowedRoute>(route).allow, c.allow) << c.head;
        break;
      case badRequest:
        EXPECT_TRUE(std::holds_alternative<BadRequestRoute>(route)) << c.head;
        break;
      case unauthorized:
        EXPECT_TRUE(std::holds_alternative<UnauthorizedRoute>(route)) << c.head;
        break;
    }
  }
}

// Every answer but speech is made from the route alone: the model list (its head only for HEAD),
// the methods a path takes, and errors as JSON error objects that say why.
TEST(RoutesTest, ImmediateRepliesCarryTheirStatusHeadersAndJsonErrors) {
  // Joins the blocks of a reply, so the comparisons below do not depend on how the text is split
  // between them.
  const auto body = [](const Reply& reply) {
    std::string whole;
    for (const std::string& block : reply.body) whole += block;
    return whole;
  };
  // A HEAD reply still holds the whole list in its body; headOnly is what sets it apart from the
  // reply to GET.
  const Reply head = immediateReply(ModelListRoute{true}, "").value();
  EXPECT_EQ(head.status, kStatusOK);
  EXPECT_TRUE(head.headOnly);
  EXPECT_EQ(body(head), kModelList);
  EXPECT_EQ(body(immediateReply(ModelRoute{}, "").value()), kModel);
  const Reply options = immediateReply(OptionsRoute{kSpeechAllow}, "").value();
  EXPECT_EQ(options.status, kStatusOK);
  EXPECT_EQ(options.allow, "POST, OPTIONS");
  EXPECT_EQ(body(options), "");
  // The route brings the method and path as one text, and the expected message puts that text and
  // the allow list into its sentence.
  const Reply notAllowed = immediateReply(MethodNotAllowedRoute{"GET /v1/audio/speech", kSpeechAllow}, "").value();
  EXPECT_EQ(notAllowed.status, kStatusMethodNotAllowed);
  EXPECT_EQ(notAllowed.allow, "POST, OPTIONS");
  EXPECT_EQ(body(notAllowed),
            R"({"error":{"message":"This server has no GET /v1/audio/speech; the path takes POST, OPTIONS.",)"
            R"("type":"invalid_request_error","param":null,"code":"method_not_allowed"}})");
  // The second argument supplies the message for a missing or wrong secret. Its trailing newline
  // is dropped and its quotes are escaped; the backslashes in the raw string below are part of the
  // expected JSON.
  const Reply refused = immediateReply(UnauthorizedRoute{}, "Send \"the secret\".\n").value();
  EXPECT_EQ(refused.status, kStatusUnauthorized);
  EXPECT_EQ(refused.contentType, "application/json");
  EXPECT_EQ(body(refused),
            R"({"error":{"message":"Send \"the secret\".","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})");
  EXPECT_EQ(immediateReply(NotFoundRoute{"GET /x"}, "")->status, kStatusNotFound);
  EXPECT_EQ(immediateReply(BadRequestRoute{"no"}, "")->status, kStatusBadRequest);
  EXPECT_EQ(immediateReply(TextTooLongRoute{20001}, "")->status, kStatusBadRequest);
  // The empty optional tells the caller that speech has no ready-made reply.
  EXPECT_FALSE(immediateReply(SpeechRoute{"Hi", std::nullopt}, "").has_value());
  EXPECT_EQ(body(serverErrorReply("caf\xC3\xA9")),
            "{\"error\":{\"message\":\"caf\xC3\xA9\",\"type\":\"server_error\",\"param\":null,\"code\":null}}");
  EXPECT_EQ(refusedRequestReply(RequestReader::Refusal::headTooLong, "x\n").status, kStatusHeadTooLarge);
  EXPECT_EQ(refusedRequestReply(RequestReader::Refusal::bodyTooLong, "x\n").status, kStatusContentTooLarge);
  EXPECT_EQ(refusedRequestReply(RequestReader::Refusal::brokenChunks, "x\n").status, kStatusBadRequest);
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
      {post, R"({"extra":[[{"input":"no"}],{"voice":"no"}],"input":"Hi","more":{"input":[]}})", true, "Hi", std::nullopt},
      {post, R"({"input":{"text":"Hi"}})", false, "", std::nullopt},
      {post, R"({"input":""})", true, "", std::nullopt},
      {post, R"(  {"input":"caf\u00e9 \ud83e\udd86"}  )", true, "caf\xC3\xA9 \xF0\x9F\xA6\x86", std::nullopt},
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
  };
  for (const auto& c : cases) {
    const Route route = chooseRoute(c.head, c.body, secret);
    const auto* speech = std::get_if<SpeechRoute>(&route);
    ASSERT_EQ(speech != nullptr, c.speech) << c.head << " " << c.body;
    if (!speech) {
      // The head carries the secret, so a refused body must end as a bad request and not as
      // unauthorized.
      EXPECT_TRUE(std::holds_alternative<BadRequestRoute>(route)) << c.body;
      continue;
    }
    EXPECT_EQ(speech->input, c.input) << c.body;
    // Compares optionals, so a voice that was left out differs from an empty one.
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
    // The route carries the full count. The row with 7 over the limit shows that counting does not
    // stop at the first character too many.
    EXPECT_EQ(tooLong->characters, c.count);
  }
  EXPECT_EQ(textTooLongMessage(20001),
            "The text to speak has 20001 characters; this server speaks at most 20000 characters per request. "
            "Send it in shorter pieces.");
}

// A body that nests arrays and objects deeper than a speech request ever does is refused before
// it is parsed, with a message that says so; brackets inside strings do not count.
TEST(RoutesTest, ABodyNestedDeeperThanTheLimitIsRefusedBeforeParsing) {
  // The outer object is one level, so depth - 1 arrays go inside it: nested(3) gives
  // {"input":"Hi","x":[[]]}. The depth must be at least 1, since 0 would wrap around to a huge
  // string length.
  const auto nested = [](std::size_t depth) {
    return R"({"input":"Hi","x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // The last two rows are not valid JSON, as nothing closes their brackets. They must still get
  // the nesting message, which shows that depth is judged before the parser sees the text.
  const struct {
    std::string body;
    bool tooDeep;
  } cases[] = {
      {nested(kMaxBodyNesting), false},
      {nested(kMaxBodyNesting + 1), true},
      {R"({"input":")" + std::string(1000, '[') + R"("})", false},
      {std::string(kMaxBodyBytes, '['), true},
      {std::string(kMaxBodyNesting + 1, '{'), true},
  };
  for (const auto& c : cases) {
    const Route route = chooseRoute(post, c.body, secret);
    const auto* bad = std::get_if<BadRequestRoute>(&route);
    if (!c.tooDeep) {
      // Shows the first 80 bytes, as a body here can be as long as kMaxBodyBytes.
      EXPECT_TRUE(std::holds_alternative<SpeechRoute>(route)) << c.body.substr(0, 80);
      continue;
    }
    ASSERT_NE(bad, nullptr) << c.body.substr(0, 80);
    // The route type alone would not do: malformed JSON gives a BadRequestRoute too, and the
    // message tells the two apart.
    EXPECT_EQ(bad->message, kTooDeepMessage);
  }
  const auto reply = immediateReply(BadRequestRoute{std::string(kTooDeepMessage)}, "");
  EXPECT_EQ(reply->status, kStatusBadRequest);
  // The limit is written out as 64 here, while the cases above follow kMaxBodyNesting, so a new
  // limit has to be changed here as well.
  EXPECT_NE(reply->body.front().find("more than 64 deep"), std::string::npos) << reply->body.front();
}

TEST(RoutesTest, SpeechNeedsTheSecretAsABearerTokenInTheFirstAuthorizationHeader) {
  // Ends with a line break so that a row's text becomes the next header line. The 14 is the length
  // of {"input":"Hi"}, the body sent below.
  const std::string start = "POST /v1/audio/speech HTTP/1.1\r\nContent-Length: 14\r\n";
  // Both altered tokens keep the right length and differ in one digit, at the end or at the start,
  // so a comparison that skips either end would be caught.
  std::string lastDigitChanged = secret;
  lastDigitChanged.back() = 'e';
  std::string firstDigitChanged = secret;
  firstDigitChanged.front() = '4';
  // Header name and scheme match in any case, and spaces or tabs around the token are ignored. The
  // first Authorization header decides: right then wrong passes, wrong then right does not. Tokens
  // of 63 and 65 digits fail, as does a space before the colon.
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
    // Together with the line above, this asks for exactly one of two outcomes, so a bad token
    // cannot pass by ending in some other route.
    EXPECT_EQ(std::holds_alternative<UnauthorizedRoute>(route), !c.speech) << c.authorization;
  }
  // The secret is looked at before the body: a request without it learns nothing of its body.
  EXPECT_TRUE(std::holds_alternative<UnauthorizedRoute>(chooseRoute(start, "not json", secret)));
  // The same broken body as above, now with the secret, gets as far as the body check.
  EXPECT_TRUE(std::holds_alternative<BadRequestRoute>(chooseRoute(post, "not json", secret)));
  // The model list needs no secret.
  EXPECT_TRUE(std::holds_alternative<ModelListRoute>(chooseRoute("GET /v1/models HTTP/1.1", "", secret)));
}

// Every route but a speech request with the secret is known from the head alone, so its body is
// never read; the body decides only for the account's own speech requests.
TEST(RoutesTest, TheHeadAloneDecidesEveryRouteButSpeechWithTheSecret) {
  // Has no line break at the end, so the case below adds one before its Authorization header.
  const std::string noSecret = "POST /v1/audio/speech HTTP/1.1\r\nContent-Length: 14";
  EXPECT_TRUE(std::holds_alternative<ModelListRoute>(routeByHead("GET /v1/models HTTP/1.1\r\nContent-Length: 5", secret).value()));
  EXPECT_TRUE(std::holds_alternative<NotFoundRoute>(routeByHead("POST /v1/other HTTP/1.1", secret).value()));
  EXPECT_TRUE(std::holds_alternative<BadRequestRoute>(routeByHead("", secret).value()));
  EXPECT_TRUE(std::holds_alternative<UnauthorizedRoute>(routeByHead(noSecret, secret).value()));
  EXPECT_TRUE(
      std::holds_alternative<UnauthorizedRoute>(routeByHead(noSecret + "\r\nAuthorization: Bearer x", secret).value()));
  // Empty means that the head is in order and the body must be read before a route can be chosen.
  EXPECT_FALSE(routeByHead(post, secret).has_value());
  // The route the whole request takes agrees with the head's, whatever the body.
  for (const std::string body : {"", "not json", R"({"input":"Hi"})"}) {
    EXPECT_TRUE(std::holds_alternative<UnauthorizedRoute>(chooseRoute(noSecret, body, secret))) << body;
  }
}

}  // namespace
}  // namespace corvane::server
