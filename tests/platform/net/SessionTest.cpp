/*
 * Drives the HTTP session against a fake hub on loopback and checks what comes back: bodies,
 * headers, redirects, error codes, timeouts, cancellation, downloads and proxies. Each fixture
 * test starts with its own hub serving one file of 70,003 bytes and a session with the default
 * configuration. Faults are scripted per path as a JSON list that the hub works through one
 * request at a time, so a test sets them before it sends and relies on the order of its requests.
 * The hub's log then shows what actually went over the wire, which the response alone can't tell.
 */
#include "platform/net/Session.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/core/DomainError.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/Polling.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using platform::URLError;
using platform::URLErrorCode;
using namespace platform::net;

// Runs the action and returns the code of the URLError it throws; an exception of another type
// passes through and fails the test in gtest. If nothing is thrown, the failure is recorded here
// and `unknown` is returned, which also breaks the caller's comparison, since no caller expects
// that code.
URLErrorCode failureCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const URLError& error) {
    return error.urlCode();
  }
  ADD_FAILURE() << "expected a URL error";
  return URLErrorCode::unknown;
}

// The hub is declared before the session, so members are destroyed in the opposite order and the
// session goes away while the hub still exists.
class SessionTest : public ::testing::Test {
 protected:
  // 70,000 filler bytes and a three-byte tail give 70,003, the length the tests below compare
  // with. The distinct tail makes a body that lost its end differ in content as well as in size.
  void SetUp() override { payload = hub.addFile("o/r", "dir/a.bin", std::string(70'000, 'q') + "end").string(); }
  testsupport::FakeHub hub;
  // Path of the served file on disk, not its content; tests read it back to compare bytes.
  std::string payload;
  Session session;
};

// Lookup, replacement and removal each use a spelling other than the stored one, so a
// case-sensitive comparison anywhere would show.
TEST(HTTPHeadersTest, NamesIgnoreCaseAndRepeatedFieldsAreJoined) {
  HTTPHeaders headers;
  headers.add("Link", "<a>; rel=\"prev\"");
  headers.add("link", "<b>; rel=\"next\"");
  headers.add("ETag", "\"x\"");
  // Repeated fields are joined with a comma and a space in the order they were added.
  EXPECT_EQ(headers.value("LINK"), "<a>; rel=\"prev\", <b>; rel=\"next\"");
  // The field keeps the spelling of its first `add`, even after a second value came in under
  // "link".
  EXPECT_EQ(headers.fields().front().first, "Link");
  // Unlike `add`, `set` replaces: the result is the new value alone, not "x" and "y" joined.
  headers.set("etag", "\"y\"");
  EXPECT_EQ(headers.value("ETag"), "\"y\"");
  headers.remove("ETAG");
  EXPECT_FALSE(headers.contains("etag"));
}

// Several curl codes share one result: a partial file, a receive error and an empty answer all
// count as a lost connection. The LDAP code stands for those without a counterpart and must give
// `unknown`.
TEST(URLTextTest, CurlErrorsMapOntoFixedURLErrorCodes) {
  const std::pair<CURLcode, URLErrorCode> cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, URLErrorCode::cannotFindHost},
      {CURLE_COULDNT_CONNECT, URLErrorCode::cannotConnectToHost},
      {CURLE_OPERATION_TIMEDOUT, URLErrorCode::timedOut},
      {CURLE_PARTIAL_FILE, URLErrorCode::networkConnectionLost},
      {CURLE_RECV_ERROR, URLErrorCode::networkConnectionLost},
      {CURLE_GOT_NOTHING, URLErrorCode::networkConnectionLost},
      {CURLE_SSL_CONNECT_ERROR, URLErrorCode::secureConnectionFailed},
      {CURLE_PEER_FAILED_VERIFICATION, URLErrorCode::serverCertificateUntrusted},
      {CURLE_TOO_MANY_REDIRECTS, URLErrorCode::httpTooManyRedirects},
      {CURLE_ABORTED_BY_CALLBACK, URLErrorCode::cancelled},
      {CURLE_URL_MALFORMAT, URLErrorCode::badURL},
      {CURLE_LDAP_CANNOT_BIND, URLErrorCode::unknown},
  };
  for (const auto& [curl, expected] : cases) {
    // The mapping is compared as a plain number, hence the cast of the enum. curl's own text names
    // the row that failed.
    EXPECT_EQ(urlErrorCodeForCurl(curl), static_cast<long>(expected)) << curl_easy_strerror(curl);
  }
}

TEST_F(SessionTest, GetIntoMemoryReturnsBodyStatusAndHeadersAndSendsCustomHeaders) {
  Request request(hub.resolveURL("o/r", "dir/a.bin"));
  request.setValue("Bearer abc", "Authorization");
  // An empty value is a case of its own: libcurl takes "Name:" with nothing after it as an order
  // to drop the header, and sends an empty one only when told so in another form.
  request.setValue("", "X-Empty");
  const auto result = session.data(request);
  EXPECT_EQ(result.response.statusCode, 200);
  EXPECT_EQ(result.body, testsupport::readFile(payload));
  EXPECT_EQ(result.response.expectedContentLength, 70'003);
  EXPECT_EQ(result.response.value("content-type"), "application/octet-stream");
  EXPECT_TRUE(result.response.value("ETag").has_value());
  // Without a redirect the response reports the address that was asked for; the redirect test
  // below covers the other case.
  EXPECT_EQ(result.response.url, request.url);

  const auto logged = hub.requests();
  // An assertion rather than an expectation, because the next lines index the log.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].header("authorization"), "Bearer abc");
  EXPECT_EQ(logged[0].header("x-empty"), "");
}

// An error status is still a complete HTTP exchange, so it returns normally with its body;
// exceptions are kept for transfers that failed. Callers must therefore check the status
// themselves.
TEST_F(SessionTest, HttpErrorStatusesAreResponsesNotFailures) {
  const auto result = session.data(Request(hub.resolveURL("o/r", "missing.bin")));
  EXPECT_EQ(result.response.statusCode, 404);
  EXPECT_NE(result.body.find("Entry not found"), std::string::npos);
}

TEST_F(SessionTest, RedirectsAreFollowedAndAuthorizationStaysWithTheOriginalHost) {
  const auto target = hub.resolvePath("o/r", "dir/a.bin");
  // The raw strings are cut around `target`, while {port} stays in the text for the hub to fill
  // in. Both addresses lead back to the same hub, so its log holds both hops of each redirect.
  hub.setFaults(R"({"/same": [{"redirect": "http://127.0.0.1:{port})" + target + R"("}],
                   "/cross": [{"redirect": "http://localhost:{port})" + target + R"("}]})");
  for (const std::string start : {"/same", "/cross"}) {
    // Without this the second round would count the first round's requests too and the size check
    // of 2 would fail.
    hub.clearLog();
    Request request(hub.baseURL() + start);
    request.setValue("Bearer secret-token", "Authorization");
    const auto result = session.data(request);
    EXPECT_EQ(result.response.statusCode, 200) << start;
    EXPECT_EQ(result.body.size(), 70'003u) << start;
    // The response names the final address, not the one the request started from.
    EXPECT_NE(result.response.url.find("/resolve/"), std::string::npos);
    const auto logged = hub.requests();
    ASSERT_EQ(logged.size(), 2u) << start;
    EXPECT_EQ(logged[0].header("authorization"), "Bearer secret-token");
    if (start == "/same") {
      // Scheme, host and port are unchanged, so the second hop still carries the token.
      EXPECT_EQ(logged[1].header("authorization"), "Bearer secret-token");
    } else {
      EXPECT_FALSE(logged[1].header("authorization").has_value()) << "token leaked to another host";
    }
  }
}

TEST_F(SessionTest, TransportFailuresMapToURLErrors) {
  const auto path = hub.resolvePath("o/r", "dir/a.bin");
  // The first request gets 1,000 of the 70,003 bytes, the second a reset connection, and the third
  // finds the list empty and is answered normally. The order of the calls below must match.
  hub.setFaults(R"({")" + path + R"(": [{"truncate": 1000}, {"reset": true}]})");
  const Request request(hub.baseURL() + path);
  EXPECT_EQ(failureCode([&] { session.data(request); }), URLErrorCode::networkConnectionLost);
  EXPECT_EQ(failureCode([&] { session.data(request); }), URLErrorCode::networkConnectionLost);
  EXPECT_EQ(session.data(request).response.statusCode, 200);  // faults used up

  // The reservation stays in scope while its port is used, so the refused connection doesn't
  // depend on guessing a free number.
  const testsupport::ReservedLoopbackPort reserved;
  const int closedPort = reserved.number();
  EXPECT_EQ(failureCode([&] { session.data(Request("http://127.0.0.1:" + std::to_string(closedPort) + "/x")); }),
            URLErrorCode::cannotConnectToHost);
  // An unsupported scheme has its own code, distinct from a failed connection.
  EXPECT_EQ(failureCode([&] { session.data(Request("ftp://127.0.0.1/x")); }), URLErrorCode::unsupportedURL);

  // A name that never resolves (".invalid"): the failure names the host as the system says it.
  try {
    session.data(Request("http://corvane-test.invalid/x"));
    ADD_FAILURE() << "an unresolvable host was reached";
  } catch (const platform::URLError& error) {
    EXPECT_EQ(error.urlCode(), URLErrorCode::cannotFindHost);
    EXPECT_EQ(error.description(), "Could not resolve host: corvane-test.invalid");
  }
}

TEST_F(SessionTest, BytesBeyondABodysContentLengthDoNotPoisonTheNextRequest) {
  // A server that sends more than its Content-Length leaves the rest on the kept connection,
  // in the same write as the body or a moment after the transfer ended. The next request must
  // not read those bytes as its answer: it goes out again on a fresh connection.
  struct Case {
    const char* why;
    const char* fault;
  };
  const Case cases[] = {
      {"excess in the body's write", R"({"/short": [{"body": "hello", "excess": "GARBAGE beyond the body\r\n"}]})"},
      {"excess after the transfer ended",
       R"({"/short": [{"body": "hello", "excess": "GARBAGE beyond the body\r\n", "excess_delay": 0.2}]})"},
  };
  for (const Case& c : cases) {
    hub.setFaults(c.fault);
    // Taken before the request, because the hub's count runs on across cases. Read afterwards, it
    // could already include this case's excess, and the wait below would never see it rise.
    const std::size_t excessSent = hub.eventCount("excess sent");
    // A new session per case starts without kept connections, so the one reused below is the one
    // that carries the excess.
    Session fresh;
    const auto first = fresh.data(Request(hub.baseURL() + "/short"));
    EXPECT_EQ(first.body, "hello") << c.why;
    // The excess is on the kept connection before the next request goes out (on loopback the
    // bytes are there once the hub has written them), however late a loaded machine makes it.
    ASSERT_TRUE(testsupport::waitFor([&] { return hub.eventCount("excess sent") > excessSent; }, std::chrono::seconds(60), std::chrono::milliseconds(20)))
        << c.why << ": the hub never sent its excess";
    // The first round meets the connection with the leftover bytes; the second shows that the
    // session goes on working after it dealt with them.
    for (int i = 0; i < 2; ++i) {
      try {
        const auto next = fresh.data(Request(hub.baseURL() + hub.resolvePath("o/r", "dir/a.bin")));
        EXPECT_EQ(next.response.statusCode, 200) << c.why;
        EXPECT_EQ(next.body.size(), 70'003u) << c.why;
      } catch (const URLError& error) {
        ADD_FAILURE() << c.why << ": request " << i << " failed: " << error.what();
      }
    }
  }
}

TEST_F(SessionTest, IdleTimeoutEndsASilentTransferButNotASlowSteadyOne) {
  const auto path = hub.resolvePath("o/r", "dir/a.bin");
  // The first request gets 100 bytes and then 20 s of silence; the second gets the whole file at a
  // steady pace.
  hub.setFaults(R"({")" + path + R"(": [{"stall_after": 100, "stall_seconds": 20}, {"rate": 200000}]})");
  Request request(hub.baseURL() + path);
  request.timeoutInterval = 0.8;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureCode([&] { session.data(request); }), URLErrorCode::timedOut);
  // Ten seconds leaves room for a slow machine yet is well short of the 20 s stall, so the
  // transfer can't have ended by waiting the stall out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // About 0.35 s at 200 kB/s with data every 50 ms: never idle for 0.8 s.
  EXPECT_EQ(session.data(request).body.size(), 70'003u);
}

TEST_F(SessionTest, TotalTimeoutIsSeparateFromTheIdleTimeout) {
  const auto path = hub.resolvePath("o/r", "dir/a.bin");
  hub.setFaults(R"({")" + path + R"(": [{"rate": 50000}]})");
  SessionConfiguration configuration;
  // 70,003 bytes at 50,000 a second take about 1.4 s, so the limit of 0.4 s falls in the middle of
  // a body that is still moving.
  configuration.timeoutIntervalForResource = 0.4;  // the body needs about 1.4 s
  Session limited(configuration);
  Request request(hub.baseURL() + path);
  // The idle limit is longer than the whole transfer needs, which leaves the total limit as the
  // one that can fire.
  request.timeoutInterval = 5;
  EXPECT_EQ(failureCode([&] { limited.data(request); }), URLErrorCode::timedOut);
}

TEST_F(SessionTest, CancellationBeforeAndDuringATransfer) {
  const auto path = hub.resolvePath("o/r", "dir/a.bin");
  std::stop_source before;
  // The token is already stopped when the request is made, so the check has to come before
  // anything is sent; the hub's empty log proves it.
  before.request_stop();
  EXPECT_EQ(failureCode([&] { session.data(Request(hub.baseURL() + path), before.get_token()); }),
            URLErrorCode::cancelled);
  EXPECT_TRUE(hub.requests().empty()) << "a cancelled request must not be sent";

  hub.setFaults(R"({")" + path + R"(": [{"stall_after": 10, "stall_seconds": 30}]})");
  std::stop_source during;
  // The delay lets the transfer start, so the stop arrives during the stall. As the thread is
  // declared after `during`, its destructor joins before the stop source it uses is destroyed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    during.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureCode([&] { session.data(Request(hub.baseURL() + path), during.get_token()); }),
            URLErrorCode::cancelled);
  // The stall lasts 30 s, so ending within five shows that the stop interrupted the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(SessionTest, DownloadWritesAFileAndRemovesItOnFailure) {
  testsupport::TempDir dir;
  const auto path = hub.resolvePath("o/r", "dir/a.bin");
  // The second argument is a directory; the session picks the file name and returns the full path.
  const auto result = session.download(Request(hub.baseURL() + path), dir.path());
  EXPECT_EQ(result.file.parent_path(), dir.path());
  EXPECT_EQ(testsupport::readFile(result.file), testsupport::readFile(payload));

  // The good download is removed first, so the directory is empty again and the last check speaks
  // of the failed download alone.
  std::filesystem::remove(result.file);
  hub.setFaults(R"({")" + path + R"(": [{"truncate": 500}]})");
  EXPECT_EQ(failureCode([&] { session.download(Request(hub.baseURL() + path), dir.path()); }),
            URLErrorCode::networkConnectionLost);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(SessionTest, ProxiesComeOnlyFromTheConfiguration) {
  // Port 1 on loopback is a dead end: a request sent there would fail, so status 200 means the
  // variables were ignored. The fixture's session already exists, but libcurl looks such variables
  // up when a transfer runs, so setting them now is early enough.
  testsupport::ScopedEnv httpProxy("http_proxy", "http://127.0.0.1:1");
  testsupport::ScopedEnv upper("HTTP_PROXY", "http://127.0.0.1:1");
  testsupport::ScopedEnv all("ALL_PROXY", "http://127.0.0.1:1");
  const auto path = hub.resolvePath("o/r", "dir/a.bin");
  EXPECT_EQ(session.data(Request(hub.baseURL() + path)).response.statusCode, 200) << "environment proxy was used";

  // A second hub plays the proxy: it receives the request for an unreachable origin and answers it.
  testsupport::FakeHub proxy;
  // The same path as on the first hub but other content, so the body tells which of the two
  // answered.
  proxy.addFile("o/r", "dir/a.bin", "through the proxy");
  SessionConfiguration configuration;
  configuration.httpProxy = Proxy{"127.0.0.1", proxy.port(), "user", "s3cret"};
  Session proxied(configuration);
  const testsupport::ReservedLoopbackPort reserved;
  const int closedPort = reserved.number();
  // Nothing listens at the origin's port, so an answer can come only by way of the proxy.
  const auto result = proxied.data(Request("http://127.0.0.1:" + std::to_string(closedPort) + path));
  EXPECT_EQ(result.body, "through the proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // Basic base64("user:s3cret")
  EXPECT_EQ(proxy.requests()[0].header("proxy-authorization"), "Basic dXNlcjpzM2NyZXQ=");

  // A failing proxy connection names no credential in its error.
  configuration.httpProxy = Proxy{"127.0.0.1", closedPort, "user", "s3cret"};
  Session unreachable(configuration);
  try {
    // The target hub is up and reachable, so the failed connection must be the one to the proxy.
    unreachable.data(Request(hub.baseURL() + path));
    ADD_FAILURE() << "expected a failure";
  } catch (const URLError& error) {
    EXPECT_EQ(error.urlCode(), URLErrorCode::cannotConnectToHost);
    EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos);
  }
}

}  // namespace
