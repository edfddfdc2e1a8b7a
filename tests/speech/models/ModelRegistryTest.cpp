#include "speech/models/ModelRegistry.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "speech/catalog/Repo.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace vocastrand::models {
namespace {

using testsupport::ScopedEnv;

// Every test starts from an empty override table; the tables are process-wide.
class ModelRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModelRegistry::setRepoOverrides({});
    ModelRegistry::setRevisionOverrides({});
  }
  void TearDown() override { SetUp(); }
};

struct BaseCase {
  const char* registryURL;       // nullptr: unset
  const char* modelRegistryURL;  // nullptr: unset
  const char* expected;
};

TEST_F(ModelRegistryTest, BaseURLComesFromTheEnvironmentOnEveryCall) {
  const BaseCase cases[] = {
      {"http://127.0.0.1:4001", "http://127.0.0.1:4002", "http://127.0.0.1:4001"},
      {nullptr, "http://127.0.0.1:4002", "http://127.0.0.1:4002"},
      {"", "http://127.0.0.1:4002", ""},
      {nullptr, nullptr, "https://huggingface.co"},
      {"http://mirror.test/hub/", nullptr, "http://mirror.test/hub/"},
  };
  for (const BaseCase& c : cases) {
    ScopedEnv registry("REGISTRY_URL", c.registryURL);
    ScopedEnv model("MODEL_REGISTRY_URL", c.modelRegistryURL);
    EXPECT_EQ(ModelRegistry::baseURL(), c.expected)
        << (c.registryURL ? c.registryURL : "(unset)") << " / " << (c.modelRegistryURL ? c.modelRegistryURL : "(unset)");
  }
  EXPECT_EQ(ModelRegistry::defaultBaseURL.size(), 22u);
  EXPECT_EQ(ModelRegistry::defaultBaseURL.substr(0, 8), "https://");
}

struct BuilderCase {
  const char* label;
  std::function<std::string()> build;
  const char* expected;
};

TEST_F(ModelRegistryTest, BuildersJoinTheBaseAndTheirPieces) {
  ScopedEnv registry("REGISTRY_URL", "http://127.0.0.1:8123");
  const std::string repo = catalog::Repo(catalog::Repo::rivaruAne).remotePath();
  const BuilderCase cases[] = {
      {"resolveModel", [&] { return ModelRegistry::resolveModel(repo, "ANE/vocab.json", "main"); },
       "http://127.0.0.1:8123/Orvantide/rivaru-82m-coreml/resolve/main/ANE/vocab.json"},
      {"apiModels", [&] { return ModelRegistry::apiModels(repo, "tree/main/ANE"); },
       "http://127.0.0.1:8123/api/models/Orvantide/rivaru-82m-coreml/tree/main/ANE"},
      {"apiModels with the listing query",
       [&] { return ModelRegistry::apiModels(repo, "tree/main?recursive=true&limit=1000"); },
       "http://127.0.0.1:8123/api/models/Orvantide/rivaru-82m-coreml/tree/main?recursive=true&limit=1000"},
      {"apiDatasets", [] { return ModelRegistry::apiDatasets("someone/data", "tree/main"); },
       "http://127.0.0.1:8123/api/datasets/someone/data/tree/main"},
      {"resolveDataset", [] { return ModelRegistry::resolveDataset("someone/data", "a/b.txt", "v1"); },
       "http://127.0.0.1:8123/datasets/someone/data/resolve/v1/a/b.txt"},
      {"resolveDatasetBase", [] { return ModelRegistry::resolveDatasetBase("someone/data", "v1"); },
       "http://127.0.0.1:8123/datasets/someone/data/resolve/v1"},
  };
  for (const BuilderCase& c : cases) EXPECT_EQ(c.build(), c.expected) << c.label;
}

TEST_F(ModelRegistryTest, RepositoryOverridesApplyToModelURLsOnly) {
  ScopedEnv registry("REGISTRY_URL", "http://127.0.0.1:8123");
  ModelRegistry::setRepoOverrides({{"Orvantide/rivaru-82m-coreml", "mirror/rivaru"}, {"someone/data", "other/data"}});
  ModelRegistry::setRevisionOverrides({{"Orvantide/rivaru-82m-coreml", "abc123"}});
  EXPECT_EQ(ModelRegistry::resolveModel("Orvantide/rivaru-82m-coreml", "vocab.json", "main"),
            "http://127.0.0.1:8123/mirror/rivaru/resolve/main/vocab.json");  // revision used as given
  EXPECT_EQ(ModelRegistry::apiModels("Orvantide/rivaru-82m-coreml", "tree/main"),
            "http://127.0.0.1:8123/api/models/mirror/rivaru/tree/main");
  EXPECT_EQ(ModelRegistry::apiDatasets("someone/data", "x"), "http://127.0.0.1:8123/api/datasets/someone/data/x");
  EXPECT_EQ(ModelRegistry::resolveDataset("someone/data", "x", "main"),
            "http://127.0.0.1:8123/datasets/someone/data/resolve/main/x");
  EXPECT_EQ(ModelRegistry::resolveDatasetBase("someone/data", "main"),
            "http://127.0.0.1:8123/datasets/someone/data/resolve/main");
  EXPECT_EQ(ModelRegistry::mapRevision("Orvantide/rivaru-82m-coreml", "main"), "abc123");
}

TEST_F(ModelRegistryTest, EmptyAndSlashEndedBasesAreUsedUnchanged) {
  {
    ScopedEnv registry("REGISTRY_URL", "");
    EXPECT_EQ(ModelRegistry::resolveModel("o/r", "f.bin", "main"), "/o/r/resolve/main/f.bin");
    EXPECT_EQ(ModelRegistry::apiModels("o/r", "tree/main"), "/api/models/o/r/tree/main");
  }
  {
    ScopedEnv registry("REGISTRY_URL", "http://127.0.0.1:8123/");
    EXPECT_EQ(ModelRegistry::resolveModel("o/r", "f.bin", "main"), "http://127.0.0.1:8123//o/r/resolve/main/f.bin");
  }
}

TEST_F(ModelRegistryTest, TextThatIsNoURLThrowsInvalidURLWithTheWholeText) {
  struct Case {
    const char* base;
    const char* path;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8123", "has space.bin"},
      {"http://exa mple.test", "f.bin"},
      {"http://127.0.0.1:8123", "bad%zzescape"},
      {"http://127.0.0.1:notaport", "f.bin"},
      {"http://127.0.0.1:8123", "caf\xc3\xa9.bin"},
  };
  for (const Case& c : cases) {
    ScopedEnv registry("REGISTRY_URL", c.base);
    const std::string expectedText = std::string(c.base) + "/o/r/resolve/main/" + c.path;
    try {
      ModelRegistry::resolveModel("o/r", c.path, "main");
      ADD_FAILURE() << "no error for " << expectedText;
    } catch (const ModelRegistry::Error& error) {
      EXPECT_EQ(error.kind(), ModelRegistryErrorKind::invalidURL);
      EXPECT_EQ(error.url(), expectedText);
      EXPECT_EQ(std::string(error.what()), "Invalid URL construction: " + expectedText);
      EXPECT_EQ(error.textForm(), "invalidURL(\"" + expectedText + "\")");
    }
    // The dataset base is never checked and never fails.
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("d/s", "main"), std::string(c.base) + "/datasets/d/s/resolve/main");
  }
}

TEST_F(ModelRegistryTest, RepoPathMapsByTheLongestMatchingKey) {
  ModelRegistry::setRepoOverrides({{"a", "x"}, {"a/b", "y"}});
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c", "y/c"}, {"a/bc", "x/bc"}, {"a", "x"}, {"a/b", "y"},
      {"a-extra", "a-extra"}, {"b/a", "b/a"}, {"", ""}, {"ab", "ab"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(ModelRegistry::mapRepoPath(path), expected) << path;
  EXPECT_EQ(ModelRegistry::repoOverrides().size(), 2u);
  ModelRegistry::setRepoOverrides({});
  EXPECT_EQ(ModelRegistry::mapRepoPath("a/b/c"), "a/b/c");
}

TEST_F(ModelRegistryTest, RevisionMapsByTheLongestMatchingKeyElseTheDefault) {
  EXPECT_EQ(ModelRegistry::mapRevision("a/b", "main"), "main");
  ModelRegistry::setRevisionOverrides({{"a", "r"}, {"a/b", "s"}});
  const std::pair<const char*, const char*> cases[] = {
      {"a/b", "s"}, {"a/b/c", "s"}, {"a/c", "r"}, {"a", "r"}, {"ab", "main"}, {"c", "main"},
  };
  for (const auto& [repo, expected] : cases) EXPECT_EQ(ModelRegistry::mapRevision(repo, "main"), expected) << repo;
  EXPECT_EQ(ModelRegistry::revisionOverrides().at("a"), "r");
}

// ---- proxies ---------------------------------------------------------------------------------

using Endpoint = ModelRegistry::ProxyEndpoint;

struct ProxyCase {
  const char* httpsProxy;  // nullptr: unset
  const char* httpProxy;
  std::optional<Endpoint> https;
  std::optional<Endpoint> http;
  std::vector<std::string> messages;
};

TEST_F(ModelRegistryTest, ProxiesComeFromTheLowerCaseVariables) {
  const ProxyCase cases[] = {
      {nullptr, nullptr, std::nullopt, std::nullopt, {}},
      {"http://proxy.test:3128", nullptr, Endpoint{"proxy.test", 3128, {}, {}}, std::nullopt,
       {"Configured HTTPS proxy: proxy.test:3128"}},
      {nullptr, "http://10.0.0.1:8080/ignored/path", std::nullopt, Endpoint{"10.0.0.1", 8080, {}, {}},
       {"Configured HTTP proxy: 10.0.0.1:8080"}},
      {"https://a.test:443", "socks5://b.test:1080", Endpoint{"a.test", 443, {}, {}}, Endpoint{"b.test", 1080, {}, {}},
       {"Configured HTTPS proxy: a.test:443", "Configured HTTP proxy: b.test:1080"}},
      {"http://proxy.test", "http://ok.test:81", std::nullopt, Endpoint{"ok.test", 81, {}, {}},
       {"Invalid HTTPS proxy URL: http://proxy.test", "Configured HTTP proxy: ok.test:81"}},
      {"proxy.test:3128", nullptr, std::nullopt, std::nullopt, {"Invalid HTTPS proxy URL: proxy.test:3128"}},
      {"", nullptr, std::nullopt, std::nullopt, {"Invalid HTTPS proxy URL: "}},
      {"http://[::1]:3128", nullptr, Endpoint{"::1", 3128, {}, {}}, std::nullopt,
       {"Configured HTTPS proxy: ::1:3128"}},
  };
  ScopedEnv upperHttps("HTTPS_PROXY", "http://upper.test:1");
  ScopedEnv upperHttp("HTTP_PROXY", "http://upper.test:2");
  for (const ProxyCase& c : cases) {
    ScopedEnv https("https_proxy", c.httpsProxy);
    ScopedEnv http("http_proxy", c.httpProxy);
    testsupport::RecordingLog log;
    testing::internal::CaptureStderr();
    const auto settings = ModelRegistry::configureProxySettings();
    testing::internal::GetCapturedStderr();
    const std::string label = std::string(c.httpsProxy ? c.httpsProxy : "-") + " " + (c.httpProxy ? c.httpProxy : "-");
    if (!c.https && !c.http) {
      EXPECT_EQ(settings, std::nullopt) << label;
    } else {
      ASSERT_TRUE(settings.has_value()) << label;
      EXPECT_EQ(settings->https, c.https) << label;
      EXPECT_EQ(settings->http, c.http) << label;
    }
    EXPECT_EQ(log.messages("ModelRegistry"), c.messages) << label;
  }
}

TEST_F(ModelRegistryTest, AProxyPasswordIsCarriedButNeverLogged) {
  ScopedEnv https("https_proxy", "http://alice:s3cr%40t@proxy.test:3128");
  ScopedEnv http("http_proxy", "http://bob:hunter2@proxy.test");  // no port: rejected
  testsupport::RecordingLog log;
  testing::internal::CaptureStderr();
  const auto settings = ModelRegistry::configureProxySettings();
  const std::string console = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(settings.has_value());
  ASSERT_TRUE(settings->https.has_value());
  EXPECT_EQ(settings->https->host, "proxy.test");
  EXPECT_EQ(settings->https->port, 3128);
  EXPECT_EQ(settings->https->user, "alice");
  EXPECT_EQ(settings->https->password, "s3cr@t");
  EXPECT_EQ(settings->https->hostAndPort(), "proxy.test:3128");
  EXPECT_EQ(settings->http, std::nullopt);

  const std::vector<std::string> expected{"Configured HTTPS proxy: proxy.test:3128",
                                          "Invalid HTTP proxy URL: http://bob:***@proxy.test"};
  EXPECT_EQ(log.messages("ModelRegistry"), expected);
  for (const auto& record : log.records()) {
    EXPECT_EQ(record.message.find("s3cr"), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find("hunter2"), std::string::npos) << record.message;
  }
  EXPECT_NE(console.find("Invalid HTTP proxy URL: http://bob:***@proxy.test"), std::string::npos) << console;
  EXPECT_EQ(console.find("hunter2"), std::string::npos) << console;
}

TEST(ProxyEndpointTest, HostAndPortBracketsAnIPv6Host) {
  EXPECT_EQ((Endpoint{"::1", 3128, {}, {}}).hostAndPort(), "[::1]:3128");
  EXPECT_EQ((Endpoint{"proxy", 80, {}, {}}).hostAndPort(), "proxy:80");
}

}  // namespace
}  // namespace vocastrand::models
