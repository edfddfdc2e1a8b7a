// The hook-script runner against a logging stand-in script: what the script receives (arguments,
// standard input, VOICE_APP, where its output goes), what the callbacks get and on which thread,
// and that nothing the script does (exit early, fail, leave a child behind) stops the app.

#include "app/core/HookScript.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/app/core/AppCoreTestSupport.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every run appends one block to $RUNNER_LOG; its standard input goes to $RUNNER_LOG.<n>.in.
constexpr std::string_view standInScript = R"SH(
log=$RUNNER_LOG
n=$(ls -- "$log".*.in 2>/dev/null | wc -l)
out=$(readlink /proc/$$/fd/1)
err=$(readlink /proc/$$/fd/2)
{
  printf 'args:'
  printf ' [%s]' "$@"
  printf '\n'
  printf 'VOICE_APP=%s\n' "${VOICE_APP-unset}"
  printf 'stdout=%s\n' "$out"
  printf 'stderr=%s\n' "$err"
} >>"$log"
case $1 in
  read-input) cat >"$log.$n.in" ;;
  print) printf '%s' "$2" ;;
  wait-for) while [[ ! -e $2 ]]; do sleep 0.02; done; printf '%s' "$3" ;;
  fail) printf 'done'; exit 1 ;;
  exit-early) exit 0 ;;
  echo-input) cat ;;
  leave-child) sleep 30 & echo "$!" >"$log.child"; printf ' key-7 \n' ;;
esac
exit 0
)SH";

class HookScriptRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::ensureQtApp();
    script = dir.write("voice.sh", standInScript).string();
    log = (dir / "runs.log").string();
  }

  std::unique_ptr<HookScriptRunner> makeRunner(QString frontApp = {}) {
    HookScriptRunnerOptions options;
    options.script = script;
    options.context = &context;
    options.afterRun = [this] {
      reloads.push_back(QThread::currentThread() == context.thread());
      events.push_back("reload");
    };
    options.frontApp = [frontApp] { return frontApp; };
    return std::make_unique<HookScriptRunner>(std::move(options));
  }

  std::string logText() const { return fs::exists(log) ? testsupport::readFile(log) : std::string(); }

  testsupport::TempDir dir;
  testsupport::ScopedEnv logEnv{"RUNNER_LOG", (dir / "runs.log").c_str()};
  std::string script;
  std::string log;
  QObject context;
  std::vector<bool> reloads;  // each: whether it ran on the context's thread
  std::vector<QString> events;
};

TEST_F(HookScriptRunnerTest, ARunWithoutInputOrCallbackGetsOnlyItsArgumentsAndNullStreams) {
  auto runner = makeRunner();
  runner->run({"read-input", "two words", ""});
  ASSERT_TRUE(apptest::waitUntil([&] { return reloads.size() == 1; }));
  EXPECT_TRUE(reloads[0]);
  const std::string text = logText();
  EXPECT_NE(text.find("args: [read-input] [two words] []\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stdout=/dev/null\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stderr=/dev/null\n"), std::string::npos) << text;
  // Standard input was a pipe that ended at once.
  EXPECT_EQ(testsupport::readFile(log + ".0.in"), "");
}

TEST_F(HookScriptRunnerTest, TheInputIsWrittenWholeAndTheOutputReachesTheCallbackTrimmed) {
  auto runner = makeRunner();
  const QString input = QString::fromUtf8("Grüße\nno newline added \xF0\x9F\xA6\x86");
  runner->run({"read-input"}, input);
  ASSERT_TRUE(apptest::waitUntil([&] { return reloads.size() == 1; }));
  EXPECT_EQ(testsupport::readFile(log + ".0.in"), input.toStdString());

  struct Case {
    QString printed;
    QString received;
  };
  const Case cases[] = {{" key-3 \n", "key-3"}, {" \t\n\n", ""}, {"sent\n", "sent"}, {"two\nlines\n", "two\nlines"}};
  for (const Case& c : cases) {
    std::optional<QString> got;
    events.clear();
    runner->run({"print", c.printed}, std::nullopt, [&](QString output) {
      got = output;
      events.push_back("output");
    });
    ASSERT_TRUE(apptest::waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(got, c.received) << c.printed.toStdString();
    EXPECT_EQ(events, (std::vector<QString>{"output", "reload"}));  // the callback comes first
  }
  const std::string text = logText();
  EXPECT_NE(text.find("stdout=pipe:"), std::string::npos) << text;
}

TEST_F(HookScriptRunnerTest, VoiceAppIsSetOnlyWhenTheFrontApplicationIsKnown) {
  testsupport::ScopedEnv inherited("VOICE_APP", "from-the-environment");
  makeRunner()->run({"print", "x"});
  ASSERT_TRUE(apptest::waitUntil([&] { return reloads.size() == 1; }));
  makeRunner("org.gnome.Terminal")->run({"print", "y"});
  ASSERT_TRUE(apptest::waitUntil([&] { return reloads.size() == 2; }));
  const std::string text = logText();
  EXPECT_NE(text.find("args: [print] [x]\nVOICE_APP=from-the-environment\n"), std::string::npos) << text;
  EXPECT_NE(text.find("args: [print] [y]\nVOICE_APP=org.gnome.Terminal\n"), std::string::npos) << text;
}

TEST_F(HookScriptRunnerTest, RunsNeverBlockTheCallerAndFinishInTheirOwnOrder) {
  auto runner = makeRunner();
  const std::string first = (dir / "first-may-finish").string();
  const std::string second = (dir / "second-may-finish").string();
  std::vector<QString> outputs;
  // Each script waits for a file that is only created after both runs were started: a run that
  // blocked its caller would never return.
  runner->run({"wait-for", QString::fromStdString(first), "first"}, std::nullopt, [&](QString o) { outputs.push_back(o); });
  runner->run({"wait-for", QString::fromStdString(second), "second"}, std::nullopt, [&](QString o) { outputs.push_back(o); });
  dir.write("second-may-finish", "");
  ASSERT_TRUE(apptest::waitUntil([&] { return outputs.size() == 1; }));
  dir.write("first-may-finish", "");
  ASSERT_TRUE(apptest::waitUntil([&] { return outputs.size() == 2; }));
  EXPECT_EQ(outputs, (std::vector<QString>{"second", "first"}));
  ASSERT_TRUE(apptest::waitUntil([&] { return reloads.size() == 2; }));
}

TEST_F(HookScriptRunnerTest, FailuresOfTheScriptLookLikeAnyOtherRun) {
  struct Case {
    std::string bash;
    QStringList args;
    std::optional<QString> input;
    QString output;
  };
  // 4 MiB of input: more than a pipe holds, so a script that is gone makes the write fail.
  const QString big(4 << 20, QLatin1Char('x'));
  const Case cases[] = {
      {"/bin/bash", {"fail"}, std::nullopt, "done"},             // exit status 1
      {"/bin/bash", {"exit-early"}, big, ""},                   // input to a script that never reads it
      {"/nonexistent/bash", {"print", "x"}, QString("in"), ""},  // nothing could be started
  };
  for (const Case& c : cases) {
    HookScriptRunnerOptions options;
    options.bash = c.bash;
    options.script = script;
    options.context = &context;
    options.afterRun = [this] { reloads.push_back(true); };
    options.frontApp = [] { return QString(); };
    HookScriptRunner runner(options);
    std::optional<QString> got;
    const std::size_t before = reloads.size();
    runner.run(c.args, c.input, [&](QString output) { got = output; });
    ASSERT_TRUE(apptest::waitUntil([&] { return reloads.size() == before + 1; })) << c.bash;
    EXPECT_EQ(got, c.output) << c.bash;
  }
  // The process is still here: writing to the script that had exited raised no SIGPIPE.
  struct sigaction current {};
  ::sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST_F(HookScriptRunnerTest, BigInputAndOutputMoveTogether) {
  // The script echoes its input while it is still being written: both pipes fill up at once.
  QString input;
  for (int i = 0; i < 200'000; ++i) input += QStringLiteral("line %1\n").arg(i);
  std::optional<QString> got;
  makeRunner()->run({"echo-input"}, input, [&](QString output) { got = output; });
  ASSERT_TRUE(apptest::waitUntil([&] { return got.has_value(); }));
  EXPECT_EQ(*got, input.trimmed());
}

TEST_F(HookScriptRunnerTest, AChildLeftRunningByTheScriptDoesNotHoldTheOutputBack) {
  std::optional<QString> got;
  makeRunner()->run({"leave-child"}, std::nullopt, [&](QString output) { got = output; });
  // The child sleeps 30 s with the output pipe open; the answer comes when the script exits.
  ASSERT_TRUE(apptest::waitUntil([&] { return got.has_value(); }, 20s));
  EXPECT_EQ(*got, "key-7");
  const std::string child = testsupport::readFile(log + ".child");
  const int pid = std::stoi(child);
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
  ::kill(pid, SIGTERM);
}

}  // namespace
}  // namespace corvane::app
