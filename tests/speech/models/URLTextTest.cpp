#include "speech/models/URLText.hpp"

#include <gtest/gtest.h>

namespace vocastrand::models {
namespace {

TEST(URLTextTest, ReadsTheComponentsOfAnAbsoluteURL) {
  const auto url = URLText::parse("http://us%20er:pa%40ss@proxy.test:3128/a/b?x=1&y=2#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->user, "us%20er");
  EXPECT_EQ(url->password, "pa%40ss");
  EXPECT_EQ(url->host, "proxy.test");
  EXPECT_EQ(url->port, 3128);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->query, "x=1&y=2");
  EXPECT_EQ(url->fragment, "frag");
}

TEST(URLTextTest, TellsURLsFromOtherText) {
  struct Case {
    const char* text;
    bool parses;
  };
  const Case cases[] = {
      {"https://hub.test", true},
      {"/relative/path", true},
      {"//host.test:80/x", true},
      {"http://[::1]:8080/", true},
      {"http://host.test:/x", true},  // an empty port is no explicit port
      {"file:///tmp/x", true},
      {"a/b:c", true},
      {"", false},
      {"http://host test/", false},
      {"http://host.test/a b", false},
      {"http://host.test/%4", false},
      {"http://host.test/%G1", false},
      {"http://host.test:99999/", false},
      {"http://host.test:12ab/", false},
      {"http://[::1/", false},
      {"1abc:/x", false},
      {"http://host.test/{x}", false},
      {"http://host.test/\xc3\xa9", false},
      {"http://host.test/a#b#c", false},
  };
  for (const Case& c : cases) EXPECT_EQ(URLText::parse(c.text).has_value(), c.parses) << c.text;
  EXPECT_EQ(URLText::parse("http://host.test:/x")->port, std::nullopt);
  EXPECT_EQ(URLText::parse("http://[::1]:8080/")->host, "::1");
  EXPECT_EQ(URLText::parse("/relative/path")->host, std::nullopt);
}

TEST(URLTextTest, MasksOnlyThePassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secret@proxy:3128", "http://user:***@proxy:3128"},
      {"http://user:sec/ret@proxy", "http://user:***@proxy"},
      {"user:secret@proxy:3128", "user:***@proxy:3128"},
      {"http://user@proxy:3128", "http://user@proxy:3128"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"not a url", "not a url"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(URLText::maskingPassword(text), expected) << text;
}

TEST(URLTextTest, PercentDecodingKeepsMalformedEscapes) {
  EXPECT_EQ(URLText::percentDecoded("a%40b%2Fc"), "a@b/c");
  EXPECT_EQ(URLText::percentDecoded("100%"), "100%");
  EXPECT_EQ(URLText::percentDecoded("%zz%4"), "%zz%4");
}

TEST(URLTextTest, PercentEncodesPathSegments) {
  const struct {
    std::string_view text, segment, path;
  } cases[] = {
      {"alba.safetensors", "alba.safetensors", "alba.safetensors"},
      {"v2.1/german/constants_bin/Jürgen.safetensors", "v2.1%2Fgerman%2Fconstants_bin%2FJ%C3%BCrgen.safetensors",
       "v2.1/german/constants_bin/J%C3%BCrgen.safetensors"},
      {"a b?#%~", "a%20b%3F%23%25~", "a%20b%3F%23%25~"},
      {"/x//y/", "%2Fx%2F%2Fy%2F", "/x//y/"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(URLText::percentEncodedSegment(c.text), c.segment) << c.text;
    EXPECT_EQ(URLText::percentEncodedPath(c.text), c.path) << c.text;
    EXPECT_EQ(URLText::percentDecoded(URLText::percentEncodedPath(c.text)), c.text) << c.text;
    EXPECT_TRUE(URLText::parse("http://h/" + URLText::percentEncodedPath(c.text)).has_value()) << c.text;
  }
}

}  // namespace
}  // namespace vocastrand::models
