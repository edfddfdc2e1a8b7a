/*
 * Checks the rules that decide which entries of a repository listing are wanted, without any hub
 * or disk. A rule receives a path and a directory flag, and expectRule runs it over a table of
 * expected answers. Refusing a directory means its contents need not be listed, so directories
 * leading to a wanted file have to be admitted too.
 */
#include "speech/models/RepositorySelection.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vocastrand::models;

struct Entry {
  std::string path;
  bool isDirectory;
  bool admitted;
};

// The message adds "/" for directories, because one path can get different answers as a file and
// as a folder.
void expectRule(const HFTreeLister::IncludeRule& rule, const std::vector<Entry>& entries) {
  for (const auto& entry : entries) {
    EXPECT_EQ(rule(entry.path, entry.isDirectory), entry.admitted) << entry.path << (entry.isDirectory ? "/" : "");
  }
}

TEST(RepositorySelectionTest, IncludeRuleWithoutSubPath) {
  expectRule(ModelHub::repoIncludeRule(std::nullopt, {}, false), {{"any", true, true}, {"any/file", false, true}});
  // "a/b.bin" makes the folder "a" admissible so that the file can be reached, while its neighbour
  // "a/c.bin" stays out.
  const auto patterns = ModelHub::requiredNamePatterns({"X.mlmodelc", "a/b.bin"}, std::nullopt);
  expectRule(ModelHub::repoIncludeRule(std::nullopt, patterns, true), {
                                                                          {"X.mlmodelc", true, true},
                                                                          {"X.mlmodelc/weights", true, true},
                                                                          {"X.mlmodelc/weights/w.bin", false, true},
                                                                          {"notes.txt", false, true},
                                                                          {"config.json", false, true},
                                                                          {"other", true, false},
                                                                          {"a", true, true},
                                                                          {"a/b.bin", false, true},
                                                                          {"a/c.bin", false, false},
                                                                      });
  // With the last argument false, a .json file that no pattern names is refused.
  expectRule(ModelHub::repoIncludeRule(std::nullopt, patterns, false), {{"README.json", false, false}});
}

TEST(RepositorySelectionTest, IncludeRuleWithSubPath) {
  // "sub" itself must pass or nothing below it would be found. Plain folders under it pass, but a
  // model bundle that was not asked for does not.
  const auto rule = ModelHub::repoIncludeRule("sub", ModelHub::requiredNamePatterns({"M.mlmodelc"}, "sub"), true);
  expectRule(rule, {
                       {"sub", true, true},
                       {"sub/M.mlmodelc", true, true},
                       {"sub/plain", true, true},
                       {"sub/M.mlmodelc/weights/weight.bin", false, true},
                       {"sub/Other.mlmodelc", true, false},
                       {"sub/Other.mlmodelc/model.mil", false, false},
                       {"sub/config.json", false, true},
                       {"sub/vocab.bin", false, true},
                       {"sub/tok.model", false, true},
                       {"sub/readme.md", false, false},
                       {"top.json", false, false},
                       {"elsewhere", true, false},
                   });
}

TEST(RepositorySelectionTest, SkipMissingRootAndRootFileRules) {
  // An absent skip predicate admits everything; a given one is inverted, so true means refused.
  expectRule(ModelHub::subdirectorySkipRule({}), {{"a", true, true}, {"a/b", false, true}});
  expectRule(ModelHub::subdirectorySkipRule([](const std::string& p) { return p.ends_with(".md"); }),
             {{"a/readme.md", false, false}, {"a/x.bin", false, true}});

  const std::vector<RemoteFile> listed = {{"sub/vocab.json", 2, std::nullopt}, {"sub/M.mlmodelc/c.bin", 1, std::nullopt}};
  // "vocab.json" counts as found through "sub/vocab.json". "P.mlpackage" is not listed and is
  // still not returned, so a missing bundle is not looked for at the root.
  EXPECT_EQ(ModelHub::missingRootNames({"M.mlmodelc", "P.mlpackage", "vocab.json", "c.json", "dir/d.txt"}, listed),
            (std::set<std::string>{"c.json", "dir/d.txt"}));
  // The match is on the full path and for files only.
  expectRule(ModelHub::rootFileRule({"c.json"}), {{"c.json", false, true}, {"c.json", true, false}, {"x/c.json", false, true}});
}

}  // namespace
