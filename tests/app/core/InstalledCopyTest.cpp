// The list of what `make install` put in place, as uninstalling reads it: what it may name (under
// the prefix, or the menu entry in the applications folder) and what makes it remove nothing,
// and the order in which the named files go to the Trash.
#include "app/core/InstalledCopy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

class InstalledCopyTest : public ::testing::Test {
 protected:
  InstalledCopyTest() {
    dir.write("prefix/lib/corvane/Corvane", "program");
    dir.write("prefix/lib/corvane/voice.sh", "script");
    dir.write("share/applications/com.morvessa.corvane.desktop", "[Desktop Entry]\n");
    dir.write("share/applications/other.desktop", "[Desktop Entry]\n");
    dir.write("elsewhere/file", "not Corvane's");
    fs::create_directories(dir / "prefix/bin");
    fs::create_symlink(lib() / "Corvane", dir / "prefix/bin/Corvane");
    fs::create_symlink(dir / "elsewhere", dir / "prefix/escape");
  }
  fs::path lib() const { return dir / "prefix/lib/corvane"; }
  std::string at(const std::string& relative) const { return (dir / relative).string(); }
  void writeList(const std::string& body, const fs::path& folder = {}) const {
    const fs::path where = folder.empty() ? lib() : folder;
    fs::create_directories(where);
    dir.write(where / installedFilesName, body);
  }
  InstalledCopyCheck check(const fs::path& folder = {}) const {
    return findInstalledCopy(folder.empty() ? lib() : folder, dir / "share/applications");
  }

  testsupport::TempDir dir{"installed-copy"};
};

TEST_F(InstalledCopyTest, AListOfFilesUnderThePrefixAndTheMenuEntryIsTaken) {
  const std::string header(installedFilesHeader);
  writeList(header + "\n# a comment\n" + at("prefix/bin/Corvane") + "\n\n" +
            at("share/applications/com.morvessa.corvane.desktop") + "\n" + at("prefix/lib/corvane/Corvane") + "\n" +
            dir.path().string() + "/prefix//lib/corvane/voice.sh\n" + at("prefix/lib/corvane/gone") + "\n");
  const InstalledCopyCheck found = check();
  ASSERT_TRUE(found.copy) << found.refusal.toStdString();
  EXPECT_EQ(found.copy->list, lib() / "installed-files");
  const std::vector<fs::path> expected = {dir / "prefix/bin/Corvane",
                                          dir / "share/applications/com.morvessa.corvane.desktop",
                                          lib() / "Corvane", lib() / "voice.sh", lib() / "gone"};
  EXPECT_EQ(found.copy->files, expected);
  EXPECT_TRUE(found.copy->folders.empty());
  EXPECT_TRUE(found.copy->caches.empty());

  // What the install made beside its files: folders under the prefix, the prefix itself and the
  // applications folder, and the menu database's cache beside the listed menu entry.
  writeList(header + "\n" + at("prefix/lib/corvane/Corvane") + "\n" +
            at("share/applications/com.morvessa.corvane.desktop") + "\nfolder " + at("prefix/lib") + "\nfolder " +
            at("prefix") + "\nfolder " + at("share/applications") + "\ncache " +
            at("share/applications/mimeinfo.cache") + "\n");
  const InstalledCopyCheck made = check();
  ASSERT_TRUE(made.copy) << made.refusal.toStdString();
  EXPECT_EQ(made.copy->files.size(), 2u);
  EXPECT_EQ(made.copy->folders, (std::vector<fs::path>{dir / "prefix/lib", dir / "prefix", dir / "share/applications"}));
  EXPECT_EQ(made.copy->caches, std::vector<fs::path>{dir / "share/applications/mimeinfo.cache"});
}

TEST_F(InstalledCopyTest, AnythingElseRemovesNothingAndSaysWhy) {
  const std::string header(installedFilesHeader);
  struct Case {
    const char* what;
    std::string body;  // none: no list at all
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"no list", "", "Corvane can remove only a copy that \u201cmake install\u201d put in place"},
      {"no header", at("prefix/lib/corvane/Corvane") + "\n", "cannot be read"},
      {"names nothing", header + "\n# only a comment\n", "cannot be read"},
      {"a relative path", header + "\nlib/corvane/Corvane\n", "which is not where \u201cmake install\u201d puts Corvane"},
      {"a way up", header + "\n" + at("prefix/lib/corvane/../../../elsewhere/file") + "\n", "which is not where"},
      {"a file elsewhere", header + "\n" + at("elsewhere/file") + "\n", "which is not where"},
      {"out through a link", header + "\n" + at("prefix/escape/file") + "\n", "which is not where"},
      {"another menu entry", header + "\n" + at("share/applications/other.desktop") + "\n", "which is not where"},
      {"the prefix itself", header + "\n" + at("prefix") + "\n", "which is not where"},
      {"a folder", header + "\n" + at("prefix/lib") + "\n", "names the folder"},
      {"a folder elsewhere", header + "\n" + at("prefix/lib/corvane/Corvane") + "\nfolder " + at("elsewhere") + "\n",
       "names folder " + at("elsewhere")},
      {"a folder above the prefix", header + "\n" + at("prefix/lib/corvane/Corvane") + "\nfolder " + dir.path().string() + "\n",
       "which is not where"},
      {"a relative folder", header + "\n" + at("prefix/lib/corvane/Corvane") + "\nfolder prefix/lib\n", "which is not where"},
      {"a cache of another name",
       header + "\n" + at("share/applications/com.morvessa.corvane.desktop") + "\ncache " +
           at("share/applications/other.desktop") + "\n",
       "which is not where"},
      {"a cache beside no listed menu entry",
       header + "\n" + at("prefix/lib/corvane/Corvane") + "\ncache " + at("share/applications/mimeinfo.cache") + "\n",
       "names cache " + at("share/applications/mimeinfo.cache")},
      {"one bad line among good ones",
       header + "\n" + at("prefix/lib/corvane/Corvane") + "\n/etc/passwd\n" + at("prefix/bin/Corvane") + "\n",
       "names /etc/passwd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(lib() / installedFilesName);
    if (!c.body.empty()) writeList(c.body);
    const InstalledCopyCheck found = check();
    EXPECT_FALSE(found.copy);
    EXPECT_TRUE(found.refusal.contains(QString::fromStdString(c.refusal))) << found.refusal.toStdString();
    // The box shows plain text: no Markdown marks in it.
    EXPECT_FALSE(found.refusal.contains(u'`')) << found.refusal.toStdString();
    EXPECT_TRUE(found.refusal.endsWith(c.body.empty() ? "delete this copy by hand." : "Nothing was removed."))
        << found.refusal.toStdString();
  }
  // No list, where the copy was built: said in words, with no path of a list that is not there.
  fs::remove(lib() / installedFilesName);
  dir.write("prefix/lib/CMakeCache.txt", "# a build folder\n");
  const InstalledCopyCheck built = check();
  EXPECT_FALSE(built.copy);
  EXPECT_EQ(built.refusal.toStdString(),
            "This Corvane runs from the folder it was built in, and Corvane can remove only a copy that \u201cmake "
            "install\u201d put in place. Nothing was removed: disconnect Claude Code and Codex on the Setup page, then "
            "delete this copy by hand.");
  fs::remove(dir / "prefix/lib/CMakeCache.txt");
  EXPECT_FALSE(check().refusal.contains(u'/')) << "no path where there is no list";
  // A list that is not in a <prefix>/lib/corvane folder is not one `make install` wrote.
  writeList(header + "\n" + at("prefix/bin/Corvane") + "\n", dir / "prefix/bin");
  const InstalledCopyCheck misplaced = check(dir / "prefix/bin");
  EXPECT_FALSE(misplaced.copy);
  EXPECT_TRUE(misplaced.refusal.contains("is not in the <prefix>/lib/corvane folder")) << misplaced.refusal.toStdString();
}

TEST_F(InstalledCopyTest, LinksGoFirstThenTheOthersThenTheListAndTheEmptiedFolder) {
  InstalledCopy copy;
  copy.list = dir.write("prefix/lib/corvane/installed-files", "list");
  copy.files = {lib() / "Corvane", lib() / "missing", dir / "prefix/bin/Corvane", lib() / "voice.sh"};
  std::vector<std::string> asked;
  const auto trash = [&](const QString& path) {
    asked.push_back(path.toStdString());
    return fs::remove(path.toStdString());
  };
  EXPECT_TRUE(trashInstalledCopy(copy, trash).isEmpty());
  const std::vector<std::string> expected = {at("prefix/bin/Corvane"), at("prefix/lib/corvane/Corvane"),
                                             at("prefix/lib/corvane/voice.sh"), copy.list.string()};
  EXPECT_EQ(asked, expected);
  EXPECT_FALSE(fs::exists(lib()));
  EXPECT_TRUE(fs::exists(dir / "prefix/bin"));

  // A file that will not go is named; the list stays with it, and so does its folder.
  dir.write("prefix/lib/corvane/Corvane", "program");
  dir.write("prefix/lib/corvane/installed-files", "list");
  dir.write("prefix/lib/corvane/voice.sh", "script");
  const auto stubborn = [&](const QString& path) {
    return !path.endsWith("voice.sh") && fs::remove(path.toStdString());
  };
  EXPECT_EQ(trashInstalledCopy(copy, stubborn), QStringList{QString::fromStdString(at("prefix/lib/corvane/voice.sh"))});
  EXPECT_TRUE(fs::exists(copy.list));
  EXPECT_FALSE(fs::exists(lib() / "Corvane"));
}

// After the files: the menu database beside the menu entry is refreshed where it has a cache; the
// cache the install wrote first goes once it lists nothing, and the folders it made go once they
// are empty, an inner one first; anything the user put there keeps its folder.
TEST_F(InstalledCopyTest, WhatTheInstallMadeGoesOnceNothingElseIsInIt) {
  const fs::path applications = dir / "share/applications";
  struct Case {
    const char* what;
    std::string cache;  // the cache's text after the refresh; empty: no cache
    bool userFile;      // a file of the user's in prefix/lib
    bool cacheStays, libStays;
  };
  const Case cases[] = {
      {"nothing else there", "[MIME Cache]\n", false, false, false},
      {"the cache lists another program's type", "[MIME Cache]\ntext/x-other=other.desktop;\n", false, true, false},
      {"a file of the user's", "[MIME Cache]\n", true, false, true},
      {"no cache", "", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("prefix/lib/corvane/Corvane", "program");
    dir.write("prefix/lib/corvane/voice.sh", "script");
    dir.write("share/applications/com.morvessa.corvane.desktop", "[Desktop Entry]\n");
    fs::remove(applications / "mimeinfo.cache");
    if (!c.cache.empty()) dir.write("share/applications/mimeinfo.cache", "stale");
    if (c.userFile) dir.write("prefix/lib/mine", "mine");
    InstalledCopy copy;
    copy.list = dir.write("prefix/lib/corvane/installed-files", "list");
    copy.files = {lib() / "Corvane", lib() / "voice.sh", applications / "com.morvessa.corvane.desktop"};
    copy.folders = {dir / "prefix/lib", lib(), applications};
    copy.caches = {applications / "mimeinfo.cache"};
    std::vector<fs::path> refreshed;
    const auto refresh = [&](const fs::path& folder) {
      refreshed.push_back(folder);
      dir.write("share/applications/mimeinfo.cache", c.cache);
    };
    EXPECT_TRUE(trashInstalledCopy(copy, [](const QString& path) { return fs::remove(path.toStdString()); }, refresh)
                    .isEmpty());
    EXPECT_EQ(refreshed, c.cache.empty() ? std::vector<fs::path>{} : std::vector<fs::path>{applications})
        << "a folder without a cache is given none";
    EXPECT_EQ(fs::exists(applications / "mimeinfo.cache"), c.cacheStays);
    EXPECT_FALSE(fs::exists(lib()));
    EXPECT_EQ(fs::exists(dir / "prefix/lib"), c.libStays);
    EXPECT_TRUE(fs::exists(applications / "other.desktop"));
    fs::remove(dir / "prefix/lib/mine");
  }
  // Once the user's own entry has gone, the applications folder the install made goes too.
  fs::remove(applications / "other.desktop");
  dir.write("share/applications/com.morvessa.corvane.desktop", "[Desktop Entry]\n");
  InstalledCopy copy;
  copy.list = dir.write("prefix/lib/corvane/installed-files", "list");
  copy.files = {applications / "com.morvessa.corvane.desktop"};
  copy.folders = {applications};
  EXPECT_TRUE(trashInstalledCopy(copy, [](const QString& path) { return fs::remove(path.toStdString()); },
                                 [](const fs::path&) {})
                  .isEmpty());
  EXPECT_FALSE(fs::exists(applications));
  EXPECT_TRUE(fs::exists(dir / "share"));
}

}  // namespace
}  // namespace corvane::app
