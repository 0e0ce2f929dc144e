// Terminal sessions through a real studio-bridge: start, input, resize, the
// program's environment and text, exit reports and numbering.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>

#include "pty_test_support.hpp"

namespace studio::test::pty {
namespace {

TEST(PtySession, TerminalSizeOnStartAndResize) {
  BridgeClient bridge;
  // A resize with no session running still succeeds and returns null.
  auto early = bridge.call("pty_resize", Json{{"rows", 30}, {"cols", 100}});
  ASSERT_TRUE(early.ok);
  EXPECT_TRUE(early.value.is_null());

  // The expected reports show how sizes are applied. A start with 0 rows and 0 columns comes out
  // as 10 by 40, and the earlier 30 by 100 resize is not carried into the new session. A resize to
  // 3 by 10 is reported as 5 by 20.
  ASSERT_TRUE(spawn(bridge, fixture("winch.sh"), {}, nullptr, 0, 0).ok);
  EXPECT_TRUE(wait_output(bridge, "size 10 40\r\n")) << output(bridge);
  ASSERT_TRUE(bridge.call("pty_resize", Json{{"rows", 3}, {"cols", 10}}).ok);
  EXPECT_TRUE(wait_output(bridge, "size 5 20\r\n")) << output(bridge);
  ASSERT_TRUE(bridge.call("pty_resize", Json{{"rows", 50}, {"cols", 200}}).ok);
  EXPECT_TRUE(wait_output(bridge, "size 50 200\r\n")) << output(bridge);

  // Clears the first session's output, so the next wait matches only the new session's report.
  bridge.clear_events();
  ASSERT_TRUE(spawn(bridge, fixture("winch.sh"), {}, nullptr, 30, 120).ok);
  EXPECT_TRUE(wait_output(bridge, "size 30 120\r\n")) << output(bridge);
  EXPECT_TRUE(bridge.call("pty_kill").ok);
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

TEST(PtySession, ProgramLeadsItsOwnSessionOnTheTerminalWithCleanSignals) {
  // The bridge starts with a signal ignored and one blocked; the program must
  // inherit neither.
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  auto* previous_pipe = signal(SIGPIPE, SIG_IGN);
  BridgeClient bridge;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  signal(SIGPIPE, previous_pipe);

  // `cat` prints its own `/proc` entries, so the fields describe the spawned program itself.
  ASSERT_TRUE(spawn(bridge, "cat", {"/proc/self/stat", "/proc/self/status"}).ok);
  wait_exit_payload(bridge);
  const std::string text = output(bridge);
  // pid (comm) state ppid pgrp session tty_nr tpgid
  int pid = 0, ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
  char state = 0;
  // The first fields of `/proc/self/stat` are read, with the command name fixed as `(cat)`; all 7
  // conversions must succeed.
  ASSERT_EQ(std::sscanf(text.c_str(), "%d (cat) %c %d %d %d %d %d", &pid, &state, &ppid, &pgrp, &session, &tty, &tpgid),
            7)
      << text;
  EXPECT_EQ(ppid, bridge.pid());
  EXPECT_EQ(session, pid);  // a session leader
  EXPECT_EQ(pgrp, pid);
  EXPECT_NE(tty, 0);      // with a controlling terminal
  EXPECT_EQ(tpgid, pid);  // and in its foreground
  // Masks of all zeros show that neither the blocked signal nor the ignored one reached the
  // program.
  EXPECT_NE(text.find("SigBlk:\t0000000000000000"), std::string::npos) << text;
  EXPECT_NE(text.find("SigIgn:\t0000000000000000"), std::string::npos) << text;

  bridge.clear_events();
  ASSERT_TRUE(spawn(bridge, "stty", {"-a"}).ok);
  wait_exit_payload(bridge);
  // `iutf8` in the `stty -a` listing shows the terminal was set up for UTF-8 input.
  EXPECT_NE(output(bridge).find(" iutf8"), std::string::npos) << output(bridge);
}

TEST(PtySession, ArgumentsArriveOneByOneAndBareNamesAreFoundOnPath) {
  BridgeClient bridge;
  // Each argument reaches `printf` unchanged: the empty one, the quotes and `*` are not touched by
  // any shell. The terminal turns each `\n` into `\r\n`.
  ASSERT_TRUE(spawn(bridge, "printf", {"<%s>\\n", "pick up the red cube", "", "it's \"quoted\"", "*"}).ok);
  wait_exit_payload(bridge);
  EXPECT_EQ(output(bridge), "<pick up the red cube>\r\n<>\r\n<it's \"quoted\">\r\n<*>\r\n");
}

// The spawned program always sees the same `TERM` and `COLORTERM` values and the three variables
// set to 1, whatever the bridge had. `PYTHONPATH` gets those candidate folders that exist under
// `cwd`, in source-then-examples order, followed by any non-empty inherited value. A `cwd` that is
// missing or names a file falls back to `HOME`, and then to the bridge's own folder.
TEST(PtySession, EnvironmentWorkingDirectoryAndPythonPath) {
  TempDir scratch;
  const fs::path home = scratch.path() / "home";
  const fs::path own_cwd = scratch.path() / "bridge-cwd";
  const fs::path ws = scratch.path() / "ws";
  const fs::path half = scratch.path() / "half";
  fs::create_directories(home);
  fs::create_directories(own_cwd / "lerobot_corvanthe" / "src");
  fs::create_directories(ws / "lerobot_corvanthe" / "src");
  fs::create_directories(ws / "lerobot_corvanthe" / "examples" / "corvanthe");
  fs::create_directories(half / "lerobot_corvanthe" / "examples" / "corvanthe");
  std::ofstream(scratch.path() / "a-file") << "x";
  const std::string src = (ws / "lerobot_corvanthe" / "src").string();
  const std::string ex = (ws / "lerobot_corvanthe" / "examples" / "corvanthe").string();

  struct Case {
    const char* what;
    std::vector<std::string> bridge_env;
    Json cwd;
    // Written as `-` because the probe expands `${PYTHONPATH--}`, which prints `-` only when the
    // variable is unset.
    std::string pythonpath;  // "-" when unset
    std::string pwd;
  };
  const std::string h = home.string();
  const std::vector<Case> cases = {
      {"no cwd: home, base PYTHONPATH untouched", {"HOME=" + h, "PYTHONPATH=/base/pp"}, nullptr, "/base/pp", h},
      {"no cwd, no PYTHONPATH", {"HOME=" + h, "PYTHONPATH"}, nullptr, "-", h},
      {"a name twice in our environment", {"HOME=" + h, "PYTHONPATH", "TERM=vt100"}, nullptr, "-", h},
      {"workspace with both candidates", {"HOME=" + h, "PYTHONPATH"}, ws.string(), src + ":" + ex, ws.string()},
      {"own PYTHONPATH appended",
       {"HOME=" + h, "PYTHONPATH=/own/a:/own/b"},
       ws.string(),
       src + ":" + ex + ":/own/a:/own/b",
       ws.string()},
      {"own PYTHONPATH set but empty", {"HOME=" + h, "PYTHONPATH="}, ws.string(), src + ":" + ex, ws.string()},
      {"cwd kept as written",
       {"HOME=" + h, "PYTHONPATH"},
       ws.string() + "/",
       ws.string() + "/lerobot_corvanthe/src:" + ws.string() + "/lerobot_corvanthe/examples/corvanthe",
       ws.string()},
      {"only the examples candidate",
       {"HOME=" + h, "PYTHONPATH"},
       half.string(),
       (half / "lerobot_corvanthe" / "examples" / "corvanthe").string(),
       half.string()},
      {"cwd naming a file is ignored",
       {"HOME=" + h, "PYTHONPATH=/own"},
       (scratch.path() / "a-file").string(),
       "/own",
       h},
      {"missing cwd is ignored", {"HOME=" + h, "PYTHONPATH"}, (scratch.path() / "missing").string(), "-", h},
      {"empty cwd: candidates relative to our own directory",
       {"HOME=" + h, "PYTHONPATH"},
       "",
       "lerobot_corvanthe/src",
       h},
      {"home missing: our own directory",
       {"HOME=" + (scratch.path() / "nohome").string(), "PYTHONPATH"},
       nullptr,
       "-",
       own_cwd.string()},
  };
  // Prints each value followed by `|`. `pwd -P` resolves links, so the folder is compared in its
  // physical form.
  const std::string probe = R"sh(printf '%s|' "$TERM" "$COLORTERM" "$PYTHONUNBUFFERED" "$LEROBOT_FORCE_TTY_INPUT" )sh"
                            R"sh("$LEROBOT_AUTO_USE_CALIBRATION" "${PYTHONPATH--}" "$(pwd -P)")sh";
  for (const auto& c : cases) {
    auto env = c.bridge_env;
    // `TERM=dumb` and `COLORTERM=none` are appended to show that the program's fixed values
    // replace the bridge's. In the twice-named case, `TERM` appears both as `vt100` and as `dumb`.
    env.push_back("TERM=dumb");
    env.push_back("COLORTERM=none");
    // The third argument is the bridge's working folder, which the last case expects as the
    // fallback folder.
    BridgeClient bridge(env, {}, own_cwd.string());
    ASSERT_TRUE(spawn(bridge, "sh", {"-c", probe}, c.cwd).ok) << c.what;
    EXPECT_EQ(wait_exit_payload(bridge)["exit_code"], 0) << c.what;
    EXPECT_EQ(output(bridge), "xterm-256color|truecolor|1|1|1|" + c.pythonpath + "|" + c.pwd + "|") << c.what;
  }
}

TEST(PtySession, ProgramThatCannotStart) {
  TempDir scratch;
  const std::string not_executable = scratch / "not-executable";
  std::ofstream(not_executable) << "#!/bin/sh\necho hi\n";
  ::chmod(not_executable.c_str(), 0644);

  BridgeClient bridge;
  // A session is left running first, to show that a failed start still stops it.
  ASSERT_TRUE(spawn(bridge, "sh", {"-c", "echo pid=$$; exec cat"}).ok);
  ASSERT_TRUE(wait_output(bridge, "\r\n"));
  const std::string text = output(bridge);
  // The shell's process id, parsed from its `pid=N` line.
  const pid_t previous = static_cast<pid_t>(std::stol(text.substr(text.find('=') + 1)));

  auto missing = spawn(bridge, "no-such-program-anywhere", {"x"});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error,
            "Failed to spawn command 'no-such-program-anywhere': No such file or directory (os error 2)");
  EXPECT_TRUE(process_ended(previous));  // the running session was stopped all the same
  EXPECT_EQ(bridge.call("pty_is_running").value, false);
  EXPECT_EQ(bridge.call("pty_write", Json{{"data", "x"}}).error, "No active PTY session");

  auto denied = spawn(bridge, not_executable, {});
  EXPECT_EQ(denied.error, "Failed to spawn command '" + not_executable + "': Permission denied (os error 13)");
  auto empty = spawn(bridge, "", {});
  EXPECT_EQ(empty.error, "Failed to spawn command '': No such file or directory (os error 2)");
  // A NUL byte would cut the argument or the folder short: refused rather
  // than run as "echo a" or in "/".
  auto cut = spawn(bridge, "sh", {"-c", std::string("echo a\0; echo b", 15)});
  EXPECT_EQ(cut.error,
            "invalid args `args` for command `pty_spawn`: invalid value: string \"echo a\\0; echo b\", expected a "
            "string without NUL characters");
  auto cut_cwd = spawn(bridge, "sh", {"-c", "exit 0"}, std::string("/\0x", 3));
  EXPECT_EQ(cut_cwd.error,
            "invalid args `cwd` for command `pty_spawn`: invalid value: string \"/\\0x\", expected a string without "
            "NUL characters");

  // And the next start works.
  ASSERT_TRUE(spawn(bridge, "sh", {"-c", "exit 0"}).ok);
  EXPECT_EQ(wait_exit_payload(bridge)["exit_code"], 0);
}

TEST(PtySession, SessionNumbersAndExitReports) {
  {
    BridgeClient bridge;
    ASSERT_TRUE(spawn(bridge, "sh", {"-c", "exit 3"}).ok);
    EXPECT_EQ(wait_exit_payload(bridge).dump(), R"({"exit_code":3,"session_id":2})");
    ASSERT_TRUE(spawn(bridge, "sh", {"-c", "kill -TERM $$"}).ok);
    // Ended by a signal: 128 + the signal's number.
    auto second = bridge.wait_event("pty-exit", 20s, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["payload"].dump(), R"({"exit_code":143,"session_id":4})");
  }
  {
    BridgeClient bridge;
    ASSERT_TRUE(spawn(bridge, "cat", {}).ok);
    ASSERT_TRUE(bridge.call("pty_kill").ok);
    ASSERT_TRUE(spawn(bridge, "sh", {"-c", "exit 0"}).ok);
    EXPECT_EQ(wait_exit_payload(bridge).dump(), R"({"exit_code":0,"session_id":5})");
    // Gives any late exit report from the killed `cat` time to arrive before counting.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(exits(bridge).size(), 1u);  // nothing for the stopped session
  }
  {
    // A stop with nothing running still moves the counter on.
    BridgeClient bridge;
    ASSERT_TRUE(bridge.call("pty_kill").value.is_null());
    ASSERT_TRUE(spawn(bridge, "sh", {"-c", "exit 0"}).ok);
    EXPECT_EQ(wait_exit_payload(bridge)["session_id"], 3);
  }
}

TEST(PtySession, InputAndRunningState) {
  BridgeClient bridge;
  EXPECT_EQ(bridge.call("pty_is_running").value, false);
  EXPECT_EQ(bridge.call("pty_write", Json{{"data", "x"}}).error, "No active PTY session");

  ASSERT_TRUE(spawn(bridge, "cat", {}).ok);
  EXPECT_EQ(bridge.call("pty_is_running").value, true);
  // An empty write is accepted and returns null.
  EXPECT_TRUE(bridge.call("pty_write", Json{{"data", ""}}).value.is_null());
  EXPECT_TRUE(bridge.call("pty_write", Json{{"data", "héllo 中文\r"}}).ok);
  // Echoed by the terminal, then written back by cat.
  EXPECT_TRUE(wait_output(bridge, "héllo 中文\r\nhéllo 中文\r\n")) << output(bridge);

  ASSERT_TRUE(bridge.call("pty_kill").ok);
  EXPECT_EQ(bridge.call("pty_is_running").value, false);
  EXPECT_EQ(bridge.call("pty_write", Json{{"data", "x"}}).error, "No active PTY session");

  // After a program has ended by itself its terminal is still there.
  ASSERT_TRUE(spawn(bridge, "sh", {"-c", "exit 0"}).ok);
  wait_exit_payload(bridge);
  // Once the program has ended, it no longer counts as running, but writes and resizes still reach
  // its terminal.
  EXPECT_EQ(bridge.call("pty_is_running").value, false);
  EXPECT_TRUE(bridge.call("pty_resize", Json{{"rows", 10}, {"cols", 10}}).value.is_null());
  EXPECT_TRUE(bridge.call("pty_write", Json{{"data", "x"}}).value.is_null());
}

TEST(PtySession, InputNobodyReadsFailsInsteadOfHoldingTheMainThread) {
  BridgeClient bridge;
  // 256 KiB of input is more than the terminal will hold for a program that never reads it.
  const std::string paste(256 * 1024, 'x');
  // In raw mode the terminal keeps all input for a program that never reads it.
  ASSERT_TRUE(spawn(bridge, "sh", {"-c", "stty raw -echo; echo ready; exec sleep 60"}).ok);
  ASSERT_TRUE(wait_output(bridge, "ready"));
  // The write fails with `EAGAIN` instead of waiting for a reader, and the session keeps running.
  EXPECT_EQ(bridge.call("pty_write", Json{{"data", paste}}, 60s).error,
            "Failed to write to PTY: Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(bridge.call("pty_is_running").value, true);
  ASSERT_TRUE(bridge.call("pty_kill").ok);

  // Left in raw mode by a program that has ended: nobody will read it again.
  bridge.clear_events();
  ASSERT_TRUE(spawn(bridge, "sh", {"-c", "stty raw -echo"}).ok);
  wait_exit_payload(bridge);
  // With the program gone, the same paste fails with an input/output error instead.
  EXPECT_EQ(bridge.call("pty_write", Json{{"data", paste}}, 60s).error,
            "Failed to write to PTY: Input/output error (os error 5)");
}

TEST(PtySession, TextIsNeverSplitInsideACharacter) {
  BridgeClient bridge;
  // The first character arrives in two writes a while apart; then an invalid
  // byte; the output ends inside a character.
  ASSERT_TRUE(spawn(bridge, "sh",
                    {"-c", R"(printf '\344\270'; sleep 0.3; printf '\255|'; sleep 0.1; printf 'ab\377cd|'; )"
                           R"(sleep 0.1; printf 'x\303')"})
                  .ok);
  wait_exit_payload(bridge);
  EXPECT_EQ(output(bridge), "中|ab\xEF\xBF\xBD"
                            "cd|x\xEF\xBF\xBD");
  const auto events = bridge.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back()["event"], "pty-exit");
  // The last data event before the exit holds only the replacement for the cut-off `\303`, sent
  // when the output ended.
  EXPECT_EQ(events[events.size() - 2]["payload"], "\xEF\xBF\xBD");  // the end-of-output flush
  for (const auto& e : events)
    if (e["event"] == "pty-data") {
      EXPECT_NE(e["payload"], "") << "no empty pieces";
    }
}

TEST(PtySession, EndOfInputStopsTheSessionLikeClosingTheWindow) {
  BridgeClient bridge;
  // The shell ignores INT and HUP, so ending the bridge's input must stop it some other way.
  ASSERT_TRUE(spawn(bridge, "sh", {"-c", "trap '' INT HUP; echo pid=$$; while :; do sleep 1; done"}).ok);
  ASSERT_TRUE(wait_output(bridge, "\r\n"));
  const std::string text = output(bridge);
  const pid_t pid = static_cast<pid_t>(std::stol(text.substr(text.find('=') + 1)));
  PidsToReap reap;
  reap.add(pid);
  // Closing the bridge's input still ends the program and lets the bridge exit with 0.
  EXPECT_EQ(bridge.close_and_wait(), 0);
  EXPECT_TRUE(process_ended(pid));
}

}  // namespace
}  // namespace studio::test::pty
