// The hub session reads the proxy environment once per process, so this file holds only this case.
#include <gtest/gtest.h>

#include "speech/models/HFClient.hpp"
#include "tests/speech/models/DownloadTestSupport.hpp"

namespace {

using namespace vocastrand::models;

TEST(HFClientProxyTest, ProxyCredentialsAreUsedButNeverLoggedInClear) {
  testsupport::FakeHub proxy;  // plays the HTTP proxy: it answers the forwarded request itself
  proxy.addFile("o/r", "a.bin", "via proxy");
  const std::string good = "http://alice:Sup3rSecret@127.0.0.1:" + std::to_string(proxy.port());
  testsupport::ScopedEnv httpProxy("http_proxy", good.c_str());
  testsupport::ScopedEnv httpsProxy("https_proxy", "http://bob:0therSecret@127.0.0.1");  // no port: rejected

  downloadtest::LogCapture logs;
  downloadtest::StderrCapture standardError;
  const auto result = ModelHub::fetchWithAuth("http://127.0.0.1:9/o/r/resolve/main/a.bin");
  const std::string errorText = standardError.text();

  EXPECT_EQ(result.body, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].header("proxy-authorization"), "Basic YWxpY2U6U3VwM3JTZWNyZXQ=");
  EXPECT_TRUE(logs.log->contains("proxy")) << "the proxy configuration should be logged";
  for (const auto& line : logs.log->lines()) {
    EXPECT_EQ(line.find("Sup3rSecret"), std::string::npos) << line;
    EXPECT_EQ(line.find("0therSecret"), std::string::npos) << line;
  }
  EXPECT_EQ(errorText.find("Sup3rSecret"), std::string::npos) << errorText;
  EXPECT_EQ(errorText.find("0therSecret"), std::string::npos) << errorText;
}

}  // namespace
