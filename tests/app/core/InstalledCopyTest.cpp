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

}  // namespace
}  // namespace corvane::app
