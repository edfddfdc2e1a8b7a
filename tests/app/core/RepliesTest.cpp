#include "app/core/Replies.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/app/core/AppCoreTestSupport.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::app {
namespace {

using apptest::atSeconds;
using apptest::setModified;

class RepliesTest : public ::testing::Test {
 protected:
  void SetUp() override { apptest::ensureQtApp(); }

  // Writes replies/<key>.<extension> with the given content and time.
  std::string put(const std::string& key, const std::string& extension, const std::string& content, double at) {
    const auto path = dir.write("replies/" + key + "." + extension, content).string();
    setModified(path, atSeconds(at));
    return path;
  }

  testsupport::TempDir dir;
  ReplyFolder folder{dir.path().string()};
  const double now = 1'800'000'000.0;
};

TEST_F(RepliesTest, GistIsTheFirstNonBlankLineWithoutMarkdownMarks) {
  struct Case {
    const char* text;
    const char* gist;
  };
  const Case cases[] = {
      {"\n   \n\t\n## A **bold** plan\nrest", "A bold plan"},
      {"3. Third step", "Third step"},
      {"3) Third step", "3) Third step"},
      {"-Dash word", "-Dash word"},
      {"- item", "item"},
      {"* item", "item"},
      {"> quoted `code` here", "quoted code here"},
      {"a *single* star", "a *single* star"},
      {"snake_case and [link](x)", "snake_case and [link](x)"},
      {"  ### heading  ", "heading  "},
      {"   plain text  ", "   plain text  "},
      {"#hashtag", "#hashtag"},
      {"** loud ** and **more**", " loud  and more"},
      {"12.5 percent", "12.5 percent"},
      {"\xe3\x80\x80- full-width space", "full-width space"},  // \s counts Unicode spaces
      {"", ""},
      {"\n \t \n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(gistOf(c.text), QString::fromUtf8(c.gist)) << c.text;
}

// A reply of one long line keeps only the start of it as its gist, cut where a character begins.
TEST_F(RepliesTest, TheGistKeepsTheStartOfALongLine) {
  std::string e;  // "é" five thousand times: two bytes each
  for (int i = 0; i < 5000; ++i) e += "\xC3\xA9";
  const struct {
    std::string text;
    std::string gist;
  } cases[] = {
      {std::string(gistLineBytes, 'a'), std::string(gistLineBytes, 'a')},
      {std::string(gistLineBytes + 1, 'a'), std::string(gistLineBytes, 'a')},
      {"\n\n" + std::string(10 << 20, 'w') + "\nrest", std::string(gistLineBytes, 'w')},
      // "## " and 2046 of them make 4095 bytes; the next would pass the bound.
      {"## " + e, e.substr(0, 2 * 2046)},
  };
  for (const auto& c : cases) EXPECT_EQ(gistOf(c.text), QString::fromStdString(c.gist)) << c.text.substr(0, 40);
}

TEST_F(RepliesTest, AReplyIsBuiltFromItsFiles) {
  put("k1", "txt", "# Done\nbody", now - 10);
  put("k1", "name", "my-project\n", now - 10);
  put("k1", "app", "com.googlecode.iterm2", now - 10);
  const auto reply = folder.reply("k1");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->key, "k1");
  EXPECT_EQ(reply->name, "my-project\n");  // taken exactly, line feed included
  EXPECT_EQ(reply->date, atSeconds(now - 10));
  EXPECT_EQ(reply->gist, "Done");
  EXPECT_TRUE(reply->canJump);

  put("k2", "txt", "text", now);
  put("k2", "name", "", now);
  EXPECT_EQ(folder.reply("k2")->name, "Claude");
  EXPECT_FALSE(folder.reply("k2")->canJump);
  put("k3", "txt", "text", now);
  EXPECT_EQ(folder.reply("k3")->name, "Claude");
  // A name file larger than any name is not read: it counts as unreadable.
  put("k3", "name", std::string(nameFileBytes, 'n'), now);
  EXPECT_EQ(folder.reply("k3")->name, QString(nameFileBytes, u'n'));
  put("k3", "name", std::string(nameFileBytes + 1, 'n'), now);
  EXPECT_EQ(folder.reply("k3")->name, "Claude");
  EXPECT_EQ(folder.name("k3"), "Claude");
  put("k4", "txt", "bad \xff byte", now);
  EXPECT_EQ(folder.reply("k4"), std::nullopt);  // not UTF-8: the reply is invisible
  EXPECT_EQ(folder.reply("absent"), std::nullopt);
}

TEST_F(RepliesTest, WaitingKeepsUnheardRepliesYoungerThanTwelveHours) {
  const Date clock = atSeconds(now);
  put("old", "txt", "a", now - 43'201);                      // 12 hours and a second: gone
  put("edge", "txt", "a", now - 43'200);                     // exactly 12 hours: gone
  put("young", "txt", "a", now - 39'600);                    // 11 hours, heard a second before
  put("young", "heard", "", now - 39'601);
  put("heard", "txt", "a", now - 100);                       // heard at the same moment
  put("heard", "heard", "", now - 100);
  put("later", "txt", "a", now - 50);                        // heard after it was written
  put("later", "heard", "", now - 10);
  put("newest", "txt", "a", now - 1);
  dir.write("replies/notes.md", "x");
  const auto waiting = folder.waiting(clock);
  ASSERT_EQ(waiting.size(), 2);
  EXPECT_EQ(waiting[0].key, "newest");
  EXPECT_EQ(waiting[1].key, "young");
}

TEST_F(RepliesTest, RepliesOfEqualTimeKeepTheListingOrder) {
  for (const char* key : {"a", "b", "c", "d", "e"}) put(key, "txt", "x", now - 5);
  put("z", "txt", "x", now - 1);
  std::vector<QString> listing;
  for (const std::string& name : listFolder(dir.path().string() + "/replies/")) {
    if (name != "z.txt") listing.push_back(QString::fromStdString(name.substr(0, name.size() - 4)));
  }
  const auto waiting = folder.waiting(atSeconds(now));
  ASSERT_EQ(waiting.size(), 6);
  EXPECT_EQ(waiting[0].key, "z");
  for (std::size_t i = 0; i < listing.size(); ++i) EXPECT_EQ(waiting[static_cast<qsizetype>(i) + 1].key, listing[i]);
}

TEST_F(RepliesTest, AMissingFolderWaitsForNothing) {
  EXPECT_TRUE(ReplyFolder((dir / "nowhere").string()).waiting(atSeconds(now)).isEmpty());
}

TEST_F(RepliesTest, LastReadingComesFromLastsrc) {
  put("abc", "txt", "hello", now - 50'000);  // too old to wait, still the last played
  struct Case {
    std::string lastsrc;
    bool played;
    const char* level;
  };
  const Case cases[] = {
      {dir.path().string() + "/replies/abc.txt\nbrief\n", true, "brief"},
      {"/somewhere/else/replies/abc.txt\ngrind", true, "grind"},  // the folder's name is what counts
      {"/tmp/selection/abc.txt\nfull", false, "full"},
      {"/x/replies/missing.txt\nsummary", false, "summary"},
      {"/x/replies/abc.txt", true, ""},
      {"\n\n/x/replies/abc.txt\n\ndetailed", true, "detailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastsrc);
    const auto path = dir.write("lastsrc", c.lastsrc).string();
    setModified(path, atSeconds(now - 3));
    const LastReading last = readLastReading(dir.path().string(), folder);
    EXPECT_EQ(last.played.has_value(), c.played);
    if (c.played) {
      EXPECT_EQ(last.played->key, "abc");
    }
    EXPECT_EQ(last.level, c.level);
    EXPECT_EQ(last.at, atSeconds(now - 3));
  }
  std::filesystem::remove(dir / "lastsrc");
  const LastReading none = readLastReading(dir.path().string(), folder);
  EXPECT_FALSE(none.played);
  EXPECT_EQ(none.level, "");
  EXPECT_FALSE(none.at);
}

TEST_F(RepliesTest, HistoryDecodesEachLineOnItsOwnNewestFirst) {
  const std::string text =
      "{\"at\": 1700000000, \"project\": \"p1\", \"text\": \"first\"}\n"
      "{\"at\": \"1700000001\", \"project\": \"p2\", \"text\": \"string time\"}\n"
      "not json at all\n"
      "{\"at\": 1700000002.5, \"project\": \"p3\"}\n"
      "[1, 2]\n"
      "\n"
      "{\"at\": 1700000003.25, \"project\": \"p4\", \"text\": \"extra\", \"voice\": \"x\"}\n"
      "{\"at\": 1700000003.5, \"project\": \"p6\", \"text\": \"selected\", \"kind\": \"selection\"}\n"
      "{\"at\": 1700000003.75, \"project\": \"p7\", \"text\": \"odd kind\", \"kind\": 5}\n"
      "{\"at\": 1700000004, \"project\": \"p5\", \"text\": \"last\"}";
  const QList<SpeechEntry> history = decodeHistory(text);
  ASSERT_EQ(history.size(), 5);
  EXPECT_EQ(history[0].project, "p5");
  EXPECT_EQ(history[3].project, "p4");
  EXPECT_EQ(history[3].at, 1700000003.25);
  EXPECT_EQ(history[4].text, "first");
  EXPECT_EQ(history[4].date(), atSeconds(1700000000));
  // A selection read aloud is kept, marked as no agent's reply; a kind that is no text is ignored.
  EXPECT_EQ(history[2].kind, "selection");
  EXPECT_FALSE(history[2].isReply());
  EXPECT_EQ(history[1].kind, "");
  for (const qsizetype reply : {0, 1, 3, 4}) EXPECT_TRUE(history[reply].isReply()) << reply;
}

TEST_F(RepliesTest, TheHistoryFileAlwaysReadsAsAWholeDecode) {
  const auto line = [](int at, const char* text) {
    return "{\"at\":" + std::to_string(at) + ",\"project\":\"p\",\"text\":\"" + text + "\"}";
  };
  const std::string path = (dir / "history.jsonl").string();
  HistoryFile history(path);
  EXPECT_EQ(history.read(), std::nullopt);  // no file yet
  // Each step is the file's whole new content.
  const std::vector<std::string> steps = {
      line(1, "one") + "\n",
      line(1, "one") + "\n" + line(2, "two") + "\n",                       // appended
      line(1, "one") + "\n" + line(2, "two") + "\n" + "{\"at\":3,\"pro",   // half a line
      line(1, "one") + "\n" + line(2, "two") + "\n" + line(3, "three"),     // completed
      line(1, "one") + "\n" + line(2, "two") + "\n" + line(3, "three") + "\nbroken\n" + line(4, "four") + "\n",
      line(1, "ONE") + "\n" + line(2, "two") + "\n",                       // rewritten before the end
      line(2, "two") + "\n",                                                // shortened
      "",
      line(5, "f\xc3\xbcnf") + "\n",
  };
  for (const std::string& content : steps) {
    SCOPED_TRACE(content);
    dir.write("history.jsonl", content);
    bool changed = false;
    const auto entries = history.read(&changed);
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, decodeHistory(content));
    EXPECT_TRUE(changed);
    EXPECT_EQ(history.read(&changed), entries);
    EXPECT_FALSE(changed);
  }
  dir.write("history.jsonl", line(5, "f\xc3\xbcnf") + "\n" + line(6, "bad \xff") + "\n");
  EXPECT_EQ(history.read(), std::nullopt);  // an appended line that is not UTF-8 spoils the file
  std::filesystem::remove(path);
  EXPECT_EQ(history.read(), std::nullopt);
  dir.write("history.jsonl", line(7, "seven"));
  ASSERT_TRUE(history.read());
  EXPECT_EQ(history.read()->front().text, "seven");
}

TEST_F(RepliesTest, ASettledHistoryFileStillShowsEveryLaterChange) {
  const std::string path = (dir / "history.jsonl").string();
  const std::string first = "{\"at\":1,\"project\":\"p\",\"text\":\"a\"}\n";
  dir.write("history.jsonl", first);
  HistoryFile history(path);
  ASSERT_EQ(history.read()->size(), 1);
  // Once the file's last change lies more than a second back, an unchanged file is not read again;
  // a change of any kind after that must still show.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(history.read()->size(), 1);
  bool changed = true;
  ASSERT_EQ(history.read(&changed)->size(), 1);
  EXPECT_FALSE(changed);
  dir.write("history.jsonl", "{\"at\":1,\"project\":\"p\",\"text\":\"b\"}\n");  // same size
  ASSERT_TRUE(history.read(&changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(history.read()->front().text, "b");
}

// A history far larger than the hook script keeps it is read from its end only: the entries of
// the whole lines in the last historyReadLimit bytes.
TEST_F(RepliesTest, ALongHistoryIsReadFromItsEnd) {
  std::string content;
  int count = 0;
  while (content.size() < historyReadLimit + historyReadLimit / 4) {
    content += "{\"at\":" + std::to_string(++count) + ",\"project\":\"p\",\"text\":\"" + std::string(80, 'x') + "\"}\n";
  }
  dir.write("history.jsonl", content);
  HistoryFile history((dir / "history.jsonl").string());
  const auto entries = history.read();
  ASSERT_TRUE(entries);
  const std::string_view window = std::string_view(content).substr(content.size() - historyReadLimit);
  const QList<SpeechEntry> expected = decodeHistory(window.substr(window.find('\n') + 1));
  EXPECT_EQ(*entries, expected);
  EXPECT_LT(entries->size(), count);
  EXPECT_EQ(entries->front().at, count);

  // Appended while the window moves: still the whole lines of the last bytes.
  const std::string more = "{\"at\":" + std::to_string(++count) + ",\"project\":\"p\",\"text\":\"new\"}\n";
  content += more;
  std::ofstream(dir / "history.jsonl", std::ios::app) << more;
  const auto later = history.read();
  ASSERT_TRUE(later);
  const std::string_view moved = std::string_view(content).substr(content.size() - historyReadLimit);
  EXPECT_EQ(*later, decodeHistory(moved.substr(moved.find('\n') + 1)));
  EXPECT_EQ(later->front().text, "new");
}

// A line nested deeper than a state file's JSON may is never parsed, and members an entry does not
// have are skipped whatever they hold.
TEST(HistoryLineTest, ALineNestedPastTheLimitIsSkippedAndOtherMembersAreIgnored) {
  const std::string start = R"({"at":5,"project":"p","text":"t","kind":"selection","more":)";
  const struct {
    std::string line;
    bool decoded;
  } cases[] = {
      {start + std::string(stateJsonNesting - 1, '[') + std::string(stateJsonNesting - 1, ']') + "}", true},
      {start + std::string(stateJsonNesting, '[') + std::string(stateJsonNesting, ']') + "}", false},
      {start + R"([{"at":1,"text":"no"},{"project":[]}],"x":{"kind":"no"}})", true},
  };
  for (const auto& c : cases) {
    const auto entry = decodeSpeechEntry(c.line);
    ASSERT_EQ(entry.has_value(), c.decoded) << c.line.substr(0, 200);
    if (!entry) continue;
    EXPECT_EQ(entry->at, 5);
    EXPECT_EQ(entry->project, "p");
    EXPECT_EQ(entry->text, "t");
    EXPECT_EQ(entry->kind, "selection");
  }
}

// A time far from now (an absurd "at", a text's file time set by hand to the year 3000) keeps its
// entry or reply, with a date on its side of 1970 that an age can be counted from: one at most
// dateLimitSeconds away from 1970.
TEST_F(RepliesTest, TimesFarFromNowGiveBoundedDates) {
  const struct {
    const char* at;
    Date date;
  } cases[] = {
      {"1e300", atSeconds(dateLimitSeconds)},     {"-1e300", atSeconds(-dateLimitSeconds)},
      {"1e13", atSeconds(dateLimitSeconds)},      {"-9.3e12", atSeconds(-dateLimitSeconds)},
      {"32503680000", atSeconds(32503680000.0)},  {"-1e11", atSeconds(-1e11)},
  };
  for (const auto& c : cases) {
    const auto entry = decodeSpeechEntry(std::string("{\"at\":") + c.at + ",\"project\":\"p\",\"text\":\"t\"}");
    ASSERT_TRUE(entry) << c.at;
    EXPECT_EQ(entry->date(), c.date) << c.at;
  }

  // The file system may keep a nearer time than the year 3000 (ext4 stops in 2446), still one
  // whose nanoseconds since 1970 no 64-bit count holds.
  const std::string path = put("future", "txt", "text", now);
  const timespec times[2] = {{0, UTIME_OMIT}, {32'503'680'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  const auto reply = folder.reply("future");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->date, atSeconds(static_cast<double>(info.st_mtim.tv_sec)));
  const QList<Reply> waiting = folder.waiting(atSeconds(now));
  ASSERT_EQ(waiting.size(), 1);  // written after now: younger than the wait limit
  EXPECT_EQ(waiting.front().key, "future");
}

TEST_F(RepliesTest, EntryIdsUseTheShortestNumberAndTwentyFourCharacters) {
  struct Case {
    double at;
    const char* text;
    const char* id;
  };
  const Case cases[] = {
      {1700000000, "short", "1700000000.0-p-short"},
      {1700000000.25, "abcdefghijklmnopqrstuvwxyz", "1700000000.25-p-abcdefghijklmnopqrstuvwx"},
      {0.1, "x", "0.1-p-x"},
      {1e16, "x", "1e+16-p-x"},
      {0.00001, "x", "1e-05-p-x"},
      // A flag is one character of two code points; 24 characters may be more than 24 UTF-16 units.
      {1, "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa" "abcdefghijklmnopqrstuvwxyz", "1.0-p-\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa" "abcdefghijklmnopqrstuvw"},
  };
  for (const Case& c : cases) {
    const SpeechEntry entry{c.at, QStringLiteral("p"), QString::fromUtf8(c.text)};
    EXPECT_EQ(entry.id(), QString::fromUtf8(c.id));
  }
}

}  // namespace
}  // namespace corvane::app
