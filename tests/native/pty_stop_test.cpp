// Stopping sessions through a real studio-bridge: whole process trees, races
// with a program's own end, programs that outlive or cut off their output, and
// many sessions in a row without leaks; and the stop's order of work.
#include <dirent.h>

#include <set>

#include "pty/pty_session.hpp"
#include "pty_test_support.hpp"

namespace studio::test::pty {
namespace {

// The stop's order of work, against handles that note what is done to them.
struct StopLog {
  // Every action the logging handles record, in order; the test compares the whole list to the
  // expected steps.
  std::vector<std::string> steps;
  // The same slot the session holds, so slot_state can see whether stop_session still holds the
  // slot's lock when the writer is released.
  std::shared_ptr<ChildSlot> slot;
  std::string slot_state() {
    // try_lock succeeds only when no one holds the lock, and the lock is released at once so the
    // probe changes nothing; any suffix would make the step differ from the expected "release
    // writer".
    if (!slot->lock.try_lock()) return " (slot locked)";
    slot->lock.unlock();
    return "";
  }
};

// With fail set, every write and flush returns an error text; the third case uses this to show
// that the stop carries on after its input fails.
class LoggingWriter final : public PtyWriter {
 public:
  LoggingWriter(StopLog& log, bool fail) : log_(log), fail_(fail) {}
  ~LoggingWriter() override { log_.steps.push_back("release writer" + log_.slot_state()); }
  std::optional<std::string> write_all(std::string_view bytes, std::optional<std::chrono::milliseconds>) override {
    log_.steps.push_back("write " + Json(std::string(bytes)).dump());
    return fail_ ? std::optional<std::string>("broken") : std::nullopt;
  }
  std::optional<std::string> flush() override {
    log_.steps.push_back("flush");
    return fail_ ? std::optional<std::string>("broken") : std::nullopt;
  }

 private:
  StopLog& log_;
  bool fail_;
};

// Resize and the reader and writer requests log nothing, so the master shows up in the steps only
// when it is released.
class LoggingMaster final : public PtyMaster {
 public:
  explicit LoggingMaster(StopLog& log) : log_(log) {}
  ~LoggingMaster() override { log_.steps.push_back("release master"); }
  std::optional<std::string> resize(PtySize) override { return std::nullopt; }
  Outcome<std::unique_ptr<PtyReader>> try_clone_reader() override {
    return Outcome<std::unique_ptr<PtyReader>>::failure("-");
  }
  Outcome<std::unique_ptr<PtyWriter>> take_writer() override {
    return Outcome<std::unique_ptr<PtyWriter>>::failure("-");
  }

 private:
  StopLog& log_;
};

// Answers the exit checks from a script; the last answer repeats.
class ScriptedChild final : public PtyChild {
 public:
  ScriptedChild(StopLog& log, std::vector<ExitCheck::State> checks) : log_(log), checks_(std::move(checks)) {}
  std::optional<std::uint32_t> process_id() const override { return 4242; }
  ExitCheck try_wait() override {
    // The index is clamped to the last entry: with {running}, calls 0 to 3 all answer running;
    // with {running, failed, running, exited}, the fourth call (index 3) answers exited.
    const auto state = checks_[std::min(next_++, checks_.size() - 1)];
    log_.steps.push_back(state == ExitCheck::State::exited    ? "check: exited"
                         : state == ExitCheck::State::running ? "check: running"
                                                              : "check: failed");
    return {state, 0};
  }
  std::optional<std::uint32_t> wait() override {
    log_.steps.push_back("wait");
    return 0;
  }
  std::optional<std::string> kill() override {
    log_.steps.push_back("kill");
    // Kill reports a failure text; the still-running case expects "wait" after "kill" all the
    // same, so the stop goes on to wait even when kill fails.
    return "already gone";
  }

 private:
  StopLog& log_;
  std::vector<ExitCheck::State> checks_;
  std::size_t next_ = 0;
};

TEST(PtyStop, OrderOfWork) {
  using S = ExitCheck::State;
  // Every case begins with these three steps, including the one whose writer fails, so the writer
  // is released after a failed write and flush.
  const std::vector<std::string> input = {"write \"\\u0003\\u0004\"", "flush", "release writer"};
  struct Case {
    const char* what;
    std::optional<std::vector<S>> checks;  // none: no program in the slot
    bool input_fails;
    std::vector<std::string> after_input;
  };
  // Together the cases show up to four exit checks, a failed check counted as one of them, the
  // master released after the checks, kill only when the fourth check still finds the program
  // running, and no checks at all when the slot is empty.
  const std::vector<Case> cases = {
      {"ended at the first check", std::vector<S>{S::exited}, false, {"check: exited", "release master", "wait"}},
      {"ended at the fourth check, a failed check counted",
       std::vector<S>{S::running, S::failed, S::running, S::exited},
       false,
       {"check: running", "check: failed", "check: running", "check: exited", "release master", "wait"}},
      {"still running after four checks",
       std::vector<S>{S::running},
       true,
       {"check: running", "check: running", "check: running", "check: running", "release master", "kill", "wait"}},
      {"nothing in the slot", std::nullopt, false, {"release master"}},
  };
  for (const auto& c : cases) {
    PtySession session;
    StopLog log{{}, session.child_slot};
    // Starting at 7, the 8 expected afterwards shows that one stop raises the counter by exactly
    // one.
    session.session_counter->store(7);
    session.pty_writer = std::make_unique<LoggingWriter>(log, c.input_fails);
    session.pty_master = std::make_unique<LoggingMaster>(log);
    if (c.checks) session.child_slot->child = std::make_shared<ScriptedChild>(log, *c.checks);

    stop_session(session);

    std::vector<std::string> expected = input;
    expected.insert(expected.end(), c.after_input.begin(), c.after_input.end());
    EXPECT_EQ(log.steps, expected) << c.what;
    EXPECT_EQ(session.session_counter->load(), 8u) << c.what;
    // The writer, the master and the slot's child must all be cleared, whichever path the stop
    // took.
    EXPECT_FALSE(session.pty_writer || session.pty_master || session.child_slot->child) << c.what;
  }
}

TEST(PtyStop, EndsProgramThatIgnoresCtrlCAndEveryHelperItStarted) {
  TempDir pids;
  BridgeClient bridge;
  PidsToReap reap;
  // The fixture writes the pid of each of the four processes into a file named after it in the
  // pids folder; reap kills any survivors if the test stops early.
  ASSERT_TRUE(spawn(bridge, fixture("stubborn_tree.sh"), {pids.str()}).ok);
  ASSERT_TRUE(wait_output(bridge, "ready")) << output(bridge);
  std::vector<pid_t> tree;
  for (const char* name : {"main", "same_group", "own_session", "orphan"}) {
    auto pid = read_pid(pids.path() / name);
    ASSERT_TRUE(pid) << name;
    reap.add(*pid);
    tree.push_back(*pid);
    EXPECT_TRUE(process_alive(*pid)) << name;
  }
  // Ctrl-C and Ctrl-D change nothing for this program.
  ASSERT_TRUE(bridge.call("pty_write", Json{{"data", "\x03\x04"}}).ok);
  // Gives the program time to react to Ctrl-C and Ctrl-D; still being alive afterwards shows that
  // it ignored them.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(process_alive(tree[0]));

  ASSERT_TRUE(bridge.call("pty_kill").ok);
  // Even the helper in its own session and the orphan must end, not just the main process.
  for (pid_t pid : tree) EXPECT_TRUE(process_ended(pid)) << pid;
  expect_stopped_silently(bridge);
}

TEST(PtyStop, ProgramThatExitsAtCtrlCIsNotKilled) {
  TempDir scratch;
  BridgeClient bridge;
  // Notes the Ctrl-C it gets, then ends by itself.
  ASSERT_TRUE(
      spawn(bridge, "sh",
            {"-c", "trap 'echo got-int > \"$0\"; exit 9' INT; echo up; while :; do sleep 0.01; done", scratch / "int"})
          .ok);
  ASSERT_TRUE(wait_output(bridge, "up"));
  ASSERT_TRUE(bridge.call("pty_kill").ok);
  // The trap writes the file only if Ctrl-C arrived; with sh -c, the extra argument after the
  // script becomes $0, the file path.
  EXPECT_TRUE(eventually([&] { return read_text(scratch.path() / "int") == "got-int"; }))
      << read_text(scratch.path() / "int");
  // The program exited with 9 by itself, yet it is still counted as stopped and its exit is not
  // reported.
  expect_stopped_silently(bridge);
}

TEST(PtyStop, RetiresTheReaderOfAFloodingProgram) {
  BridgeClient bridge;
  // With INT and HUP ignored, only a kill ends yes, and it writes without pause.
  ASSERT_TRUE(spawn(bridge, "sh", {"-c", "trap '' INT HUP; exec yes 'a line of output'"}).ok);
  // More than 50 events means the reader is busy when the stop arrives.
  ASSERT_TRUE(eventually([&] { return bridge.events().size() > 50; }));
  ASSERT_TRUE(bridge.call("pty_kill").ok);
  const std::size_t at_stop = bridge.events().size();
  std::this_thread::sleep_for(300ms);
  // Only pieces that had passed their check before the stop may still arrive.
  EXPECT_LE(bridge.events().size(), at_stop + 2);
  expect_stopped_silently(bridge);
}

TEST(PtyStop, ProgramEndingWhileABackgroundProcessHoldsTheTerminal) {
  TempDir scratch;
  BridgeClient bridge;
  PidsToReap reap;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(spawn(bridge, fixture("grandchild_holds_terminal.sh"), {scratch / "bg"}).ok);
  const Json exit = wait_exit_payload(bridge, 30s);
  auto bg = read_pid(scratch.path() / "bg");
  ASSERT_TRUE(bg);
  reap.add(*bg);
  // Session 2 is the first spawn's id, and 5 is the fixture's own exit code, reported although the
  // background process still holds the terminal.
  EXPECT_EQ(exit.dump(), R"({"exit_code":5,"session_id":2})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_NE(output(bridge).find("parent-done"), std::string::npos);
  EXPECT_TRUE(process_alive(*bg));  // the terminal is still held

  std::this_thread::sleep_for(300ms);
  // Nothing later may add a second exit for the same session.
  EXPECT_EQ(exits(bridge).size(), 1u);
  ASSERT_TRUE(bridge.call("pty_kill").ok);
  ASSERT_TRUE(spawn(bridge, "sh", {"-c", "exit 0"}).ok);
  auto next = bridge.wait_event("pty-exit", 20s, 1);
  ASSERT_TRUE(next);
  // The kill raises the counter from 2 to 3 and the spawn raises it by 2 to 5, so the exit of this
  // short program carries session 5.
  EXPECT_EQ((*next)["payload"]["session_id"], 5);
}

TEST(PtyStop, IsNotHeldByAProgramThatClosedItsOutput) {
  TempDir scratch;
  BridgeClient bridge;
  PidsToReap reap;
  // The fixture writes its pid, prints "closing", then closes its output but keeps running.
  ASSERT_TRUE(spawn(bridge, fixture("output_closed.sh"), {scratch / "pid"}).ok);
  auto pid = read_pid(scratch.path() / "pid");
  ASSERT_TRUE(pid);
  reap.add(*pid);
  ASSERT_TRUE(wait_output(bridge, "closing"));
  std::this_thread::sleep_for(500ms);  // the reader has seen the end of the output by now
  EXPECT_TRUE(process_alive(*pid));

  const auto started = std::chrono::steady_clock::now();
  // The call may take up to 60s, but the stop must finish within 20s, so it cannot be held up by
  // the open terminal of a program whose output is already closed.
  ASSERT_TRUE(bridge.call("pty_kill", Json::object(), 60s).ok);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_TRUE(process_ended(*pid));
  expect_stopped_silently(bridge);  // ended by the stop: not reported
}

TEST(PtyStop, RacingAProgramsOwnEndGivesAtMostOneExitPerSession) {
  BridgeClient bridge;
  constexpr int kRounds = 40;
  for (int i = 0; i < kRounds; ++i) {
    const auto spawned = bridge.send("pty_spawn", spawn_args("sh", {"-c", "exit 7"}));
    // Every fourth round sends the kill at once; the others wait i % 7 ms, 1 to 6 ms, so the kill
    // lands at varying points of the program's own end.
    if (i % 4 != 0) std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
    const auto killed = bridge.send("pty_kill");
    ASSERT_TRUE(bridge.wait_reply(spawned).ok);
    ASSERT_TRUE(bridge.wait_reply(killed).ok);
  }
  ASSERT_TRUE(spawn(bridge, "sh", {"-c", "exit 4"}).ok);
  // The first spawn gets session 2 and each round adds 3: round 0 spawns 2 and its kill makes 3,
  // round 1 spawns 5, so the final spawn gets 2 + 3 * 40 = 122.
  const std::uint64_t last = 2 + 3 * kRounds;  // each round: spawn (+2), kill (+1)
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : exits(bridge))
      if (e["session_id"] == last) return true;
    return false;
  }));
  std::set<std::uint64_t> seen;
  for (const auto& e : exits(bridge)) {
    const auto id = e["session_id"].get<std::uint64_t>();
    EXPECT_TRUE(seen.insert(id).second) << "two exits for session " << id;
    EXPECT_EQ(e["exit_code"], id == last ? 4 : 7);
    // Only ids of spawns (2, 5, 8 and so on) may report exits; an id left by a kill would break
    // this.
    EXPECT_EQ((id - 2) % 3, 0u) << id;
  }
}

// Names starting with a dot are skipped, which drops "." and ".."; a folder that cannot be opened
// counts as 0.
std::size_t count_entries(const std::string& dir) {
  std::size_t n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Each thread's children file lists only the children that thread started, so the files of all
// threads are joined; an empty result means no child process is left.
std::string children_of(pid_t pid) {
  std::string all;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(tasks.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') all += read_text(tasks + "/" + e->d_name + "/children");
    closedir(d);
  }
  return all;
}

TEST(PtyStop, ManySessionsLeaveNoDescriptorThreadOrChildBehind) {
  BridgeClient bridge;
  const pid_t host = bridge.pid();
  const std::string fds = "/proc/" + std::to_string(host) + "/fd";
  const std::string tasks = "/proc/" + std::to_string(host) + "/task";
  // At most the base: a thread of the first session may still have been on
  // its way out when the base was counted.
  const auto settled = [&](std::size_t base_fds, std::size_t base_tasks) {
    return eventually(
        [&] {
          return count_entries(fds) <= base_fds && count_entries(tasks) <= base_tasks && children_of(host).empty();
        },
        30s);
  };
  // One session first, so that whatever is made once is made.
  ASSERT_TRUE(spawn(bridge, "cat", {}).ok);
  ASSERT_TRUE(bridge.call("pty_kill").ok);
  ASSERT_TRUE(eventually([&] { return children_of(host).empty(); }));
  std::this_thread::sleep_for(500ms);
  // Counted after the children are gone and a further 500ms, so the first session's one-off
  // descriptors and threads are included in the base.
  const std::size_t base_fds = count_entries(fds);
  const std::size_t base_tasks = count_entries(tasks);

  for (int i = 0; i < 200; ++i) {
    std::vector<std::string> args;
    std::string program = "sh";
    // Per 10 rounds: one session that ignores Ctrl-C and needs the kill, three that exit by
    // themselves, and six running cat.
    switch (i % 10) {
      case 0: args = {"-c", "trap '' INT HUP; while :; do sleep 1; done"}; break;  // needs the kill
      case 1:
      case 4:
      case 7: args = {"-c", "exit 0"}; break;  // ends by itself
      default: program = "cat"; break;         // ends at Ctrl-C
    }
    ASSERT_TRUE(spawn(bridge, program, args).ok) << i;
    // Round 199 is odd, so the last session is still running; the kill after the loop stops it.
    if (i % 2 == 0) {
      ASSERT_TRUE(bridge.call("pty_kill").ok) << i;  // else the next spawn stops it
    }
  }
  ASSERT_TRUE(bridge.call("pty_kill").ok);
  EXPECT_TRUE(settled(base_fds, base_tasks))
      << "fds " << count_entries(fds) << " (was " << base_fds << "), threads " << count_entries(tasks) << " (was "
      << base_tasks << "), children [" << children_of(host) << "]";
  // The bridge must still exit with status 0 after all 200 sessions.
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

}  // namespace
}  // namespace studio::test::pty
