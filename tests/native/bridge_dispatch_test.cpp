// Bridge::dispatch with a table of its own: where bodies run, task overlap, and
// exceptions that escape a body.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "bridge/bridge.hpp"

namespace studio::test {
namespace {

class SilentApp final : public AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
  [[noreturn]] void restart() override { std::abort(); }
};

// Collects replies from whichever thread gives them.
struct Replies {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Reply> got;

  Responder responder() {
    return [this](const Reply& r) {
      std::lock_guard lock(mutex);
      got.push_back(r);
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return got.size() >= n; });
  }
};

// Task bodies that each wait until `expected` of them are running at once.
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable cv;
  int running = 0;

  Reply meet(int expected) {
    std::unique_lock lock(mutex);
    ++running;
    cv.notify_all();
    const bool met = cv.wait_for(lock, std::chrono::seconds(30), [&] { return running >= expected; });
    return met ? Reply::value("together") : Reply::error("alone");
  }
};

struct Fixture {
  SilentApp app;
  DeploymentConfig config;
};

TEST(BridgeDispatch, TasksRunInParallelAndDispatchReturnsAtOnce) {
  Fixture f;
  Rendezvous rendezvous;
  const std::vector<Command> table = {
      {"slow",
       {{"n", ArgKind::u16}},
       RunsOn::task,
       [&](const Args& a, CommandContext&) { return rendezvous.meet(a.u16("n")); }},
  };
  Bridge bridge(f.app, f.config, table);
  Replies replies;
  // Three of the same command at once; none can answer before all three run.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(bridge.dispatch("slow", Json{{"n", 3}}, replies.responder()));
  ASSERT_TRUE(replies.wait_for(3));
  for (const auto& r : replies.got) EXPECT_EQ(r.json(), "together");
}

TEST(BridgeDispatch, MainBodiesRunOnTheCallersThreadBeforeDispatchReturns) {
  Fixture f;
  std::thread::id ran_on;
  const std::vector<Command> table = {
      {"here",
       {},
       RunsOn::main,
       [&](const Args&, CommandContext&) {
         ran_on = std::this_thread::get_id();
         return Reply::value(true);
       }},
      {"there",
       {},
       RunsOn::task,
       [&](const Args&, CommandContext&) { return Reply::value(std::this_thread::get_id() != ran_on); }},
  };
  Bridge bridge(f.app, f.config, table);
  Replies replies;
  ASSERT_TRUE(bridge.dispatch("here", Json::object(), replies.responder()));
  ASSERT_EQ(replies.got.size(), 1u);  // answered before dispatch returned
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  ASSERT_TRUE(bridge.dispatch("there", Json::object(), replies.responder()));
  ASSERT_TRUE(replies.wait_for(2));
  EXPECT_EQ(replies.got[1].json(), true);
  // Unknown names are declined without an answer.
  EXPECT_FALSE(bridge.dispatch("Here", Json::object(), replies.responder()));
  bridge.wait_for_tasks();
  EXPECT_EQ(replies.got.size(), 2u);
}

TEST(BridgeDispatch, WaitForTasksWaitsForRunningBodies) {
  Fixture f;
  std::atomic<int> finished = 0;
  const std::vector<Command> table = {
      {"nap",
       {},
       RunsOn::task,
       [&](const Args&, CommandContext&) {
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         ++finished;
         return Reply::null();
       }},
  };
  Bridge bridge(f.app, f.config, table);
  Replies replies;
  for (int i = 0; i < 12; ++i) bridge.dispatch("nap", Json::object(), replies.responder());
  bridge.wait_for_tasks();
  EXPECT_EQ(finished.load(), 12);
  EXPECT_EQ(replies.got.size(), 12u);
}

// Tasks that block for good hold no one else up: a later task answers while
// any number of them still run, and a bounded wait gives up on them.
TEST(BridgeDispatch, BlockedTasksHoldNoOtherTask) {
  Fixture f;
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  const std::vector<Command> table = {
      {"stuck",
       {},
       RunsOn::task,
       [&](const Args&, CommandContext&) {
         std::unique_lock lock(mutex);
         cv.wait(lock, [&] { return released; });
         return Reply::value("released");
       }},
      {"quick", {}, RunsOn::task, [](const Args&, CommandContext&) { return Reply::value("quick"); }},
  };
  Bridge bridge(f.app, f.config, table);
  Replies replies;
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(bridge.dispatch("stuck", Json::object(), replies.responder()));
  ASSERT_TRUE(bridge.dispatch("quick", Json::object(), replies.responder()));
  ASSERT_TRUE(replies.wait_for(1));
  EXPECT_EQ(replies.got[0].json(), "quick");
  EXPECT_FALSE(bridge.wait_for_tasks(std::chrono::milliseconds(50)));
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  cv.notify_all();
  EXPECT_TRUE(bridge.wait_for_tasks(std::chrono::seconds(60)));
  EXPECT_EQ(replies.got.size(), 65u);
}

// An exception escaping a body ends that command with an error reply; the
// bridge goes on serving, on the main thread and on task threads alike.
TEST(BridgeDispatch, EscapedExceptionsEndOnlyTheirCommand) {
  Fixture f;
  const std::vector<Command> table = {
      {"no_memory", {}, RunsOn::main, [](const Args&, CommandContext&) -> Reply { throw std::bad_alloc(); }},
      {"too_long",
       {},
       RunsOn::task,
       [](const Args&, CommandContext&) -> Reply { throw std::length_error("basic_string::_M_create"); }},
      {"odd", {}, RunsOn::task, [](const Args&, CommandContext&) -> Reply { throw 42; }},
      {"fine", {}, RunsOn::task, [](const Args&, CommandContext&) { return Reply::value("still here"); }},
  };
  Bridge bridge(f.app, f.config, table);
  const std::pair<std::string, std::string> cases[] = {
      {"no_memory", "command no_memory failed with an internal error: std::bad_alloc"},
      {"too_long", "command too_long failed with an internal error: basic_string::_M_create"},
      {"odd", "command odd failed with an internal error: unknown exception"},
  };
  for (const auto& [name, error] : cases) {
    Replies replies;
    ASSERT_TRUE(bridge.dispatch(name, Json::object(), replies.responder()));
    ASSERT_TRUE(replies.wait_for(1));
    EXPECT_FALSE(replies.got[0].ok()) << name;
    EXPECT_EQ(replies.got[0].error_text(), error);
  }
  Replies replies;
  ASSERT_TRUE(bridge.dispatch("fine", Json::object(), replies.responder()));
  ASSERT_TRUE(replies.wait_for(1));
  EXPECT_EQ(replies.got[0].json(), "still here");
}

// Bodies that hold until released, counting how many hold at once.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int entered = 0, inside = 0, most_inside = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++entered;
    most_inside = std::max(most_inside, ++inside);
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    --inside;
  }
  bool wait_inside(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return inside == n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

// Opens the gate when a test ends early, so the bridge's wait for its tasks ends too.
struct OpenAtExit {
  Gate& gate;
  ~OpenAtExit() { gate.release(); }
};

// Inspections: a call like one waiting to start joins it (keys the command
// does not read do not count); distinct ones take turns, two at a time; other
// commands answer meanwhile.
TEST(BridgeDispatch, InspectionsShareRunsAndTakeTurns) {
  Fixture f;
  Gate gate;
  const std::vector<Command> table = {
      {"inspect",
       {{"what", ArgKind::optional_text}},
       RunsOn::inspection,
       [&](const Args& a, CommandContext&) {
         gate.pass();
         return Reply::value(a.optional_text("what").value_or("nothing"));
       }},
      {"quick_task", {}, RunsOn::task, [](const Args&, CommandContext&) { return Reply::value("quick"); }},
      {"quick_main", {}, RunsOn::main, [](const Args&, CommandContext&) { return Reply::value("quick"); }},
  };
  Replies same, other, quick;
  Bridge bridge(f.app, f.config, table);
  OpenAtExit open_at_exit{gate};
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(bridge.dispatch("inspect", Json{{"what", "same"}, {"unread", i}}, same.responder()));
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(bridge.dispatch("inspect", Json{{"what", std::to_string(i)}}, other.responder()));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(bridge.dispatch("inspect", Json{{"what", "3"}}, other.responder()));
  ASSERT_TRUE(bridge.dispatch("inspect", Json::object(), other.responder()));
  ASSERT_TRUE(bridge.dispatch("inspect", Json{{"what", nullptr}}, other.responder()));  // the same as not given
  ASSERT_TRUE(gate.wait_inside(2));
  ASSERT_TRUE(bridge.dispatch("quick_task", Json::object(), quick.responder()));
  ASSERT_TRUE(bridge.dispatch("quick_main", Json::object(), quick.responder()));
  ASSERT_TRUE(quick.wait_for(2));
  gate.release();
  ASSERT_TRUE(bridge.wait_for_tasks(std::chrono::seconds(60)));
  // "same" twice: the first started at once, the later calls came while it ran.
  EXPECT_EQ(gate.entered, 2 + 6 + 1 + 1);
  EXPECT_EQ(gate.most_inside, 2);
  ASSERT_EQ(same.got.size(), 100u);
  for (const auto& r : same.got) EXPECT_EQ(r.json(), "same");
  EXPECT_EQ(other.got.size(), 6u + 50u + 2u);
  EXPECT_EQ(std::count_if(other.got.begin(), other.got.end(), [](const Reply& r) { return r.json() == "3"; }), 51);
  // A run that has answered is over: the same call again runs anew.
  ASSERT_TRUE(bridge.dispatch("inspect", Json{{"what", "same"}}, same.responder()));
  ASSERT_TRUE(bridge.wait_for_tasks(std::chrono::seconds(60)));
  EXPECT_EQ(gate.entered, 11);
  EXPECT_EQ(same.got.size(), 101u);
}

// What an inspection looks at may change while it runs (a package installed):
// a call made then gets a run of its own that starts after the one under way
// has ended, and calls made before it starts share it. A run held back so
// takes no turn from distinct calls.
TEST(BridgeDispatch, InspectionAskedWhileALikeOneRunsLooksAnew) {
  Fixture f;
  Gate gate;
  std::atomic<int> installed = 0;  // what the check finds
  std::mutex mutex;
  std::map<std::string, int> inside, most_inside;  // by argument
  const std::vector<Command> table = {
      {"check",
       {{"what", ArgKind::optional_text}},
       RunsOn::inspection,
       [&](const Args& a, CommandContext&) {
         const std::string what = a.optional_text("what").value_or("");
         const int found = installed;
         {
           std::lock_guard lock(mutex);
           most_inside[what] = std::max(most_inside[what], ++inside[what]);
         }
         gate.pass();
         {
           std::lock_guard lock(mutex);
           --inside[what];
         }
         return Reply::value(found);
       }},
  };
  Replies first, later, other;
  Bridge bridge(f.app, f.config, table);
  OpenAtExit open_at_exit{gate};
  ASSERT_TRUE(bridge.dispatch("check", Json::object(), first.responder()));
  ASSERT_TRUE(gate.wait_inside(1));
  installed = 1;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(bridge.dispatch("check", Json::object(), later.responder()));
  ASSERT_TRUE(bridge.dispatch("check", Json{{"what", "other"}}, other.responder()));
  ASSERT_TRUE(gate.wait_inside(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.entered, 2) << "a like run started while one was under way";
  }
  gate.release();
  ASSERT_TRUE(bridge.wait_for_tasks(std::chrono::seconds(60)));
  EXPECT_EQ(gate.entered, 3);
  EXPECT_EQ(most_inside[""], 1);
  ASSERT_EQ(first.got.size(), 1u);
  EXPECT_EQ(first.got[0].json(), 0);
  ASSERT_EQ(later.got.size(), 3u);
  for (const auto& r : later.got) EXPECT_EQ(r.json(), 1);
  ASSERT_EQ(other.got.size(), 1u);
}

// Work a body leaves running after its reply is counted like a task.
TEST(BridgeDispatch, BackgroundWorkIsWaitedForLikeATask) {
  Fixture f;
  Gate gate;
  const std::vector<Command> table = {
      {"later",
       {},
       RunsOn::main,
       [&](const Args&, CommandContext& ctx) {
         ctx.start_background([&] { gate.pass(); });
         return Reply::value("answered");
       }},
  };
  Replies replies;
  Bridge bridge(f.app, f.config, table);
  OpenAtExit open_at_exit{gate};
  ASSERT_TRUE(bridge.dispatch("later", Json::object(), replies.responder()));
  ASSERT_EQ(replies.got.size(), 1u);
  EXPECT_EQ(replies.got[0].json(), "answered");
  ASSERT_TRUE(gate.wait_inside(1));
  EXPECT_FALSE(bridge.wait_for_tasks(std::chrono::milliseconds(50)));
  gate.release();
  EXPECT_TRUE(bridge.wait_for_tasks(std::chrono::seconds(60)));
}

// Once the bridge sees no task running it may go at once: a task has let go of
// its call (arguments, responder) by then.
TEST(BridgeDispatch, TasksLetGoOfTheirCallBeforeTheyEnd) {
  std::atomic<bool> waited = false;
  std::atomic<int> late = 0;
  struct Witness {
    std::atomic<bool>& waited;
    std::atomic<int>& late;
    ~Witness() {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (waited) ++late;
    }
  };
  for (const RunsOn kind : {RunsOn::task, RunsOn::inspection}) {
    waited = false;
    {
      Fixture f;
      const std::vector<Command> table = {
          {"work", {}, kind, [](const Args&, CommandContext&) { return Reply::null(); }},
      };
      Bridge bridge(f.app, f.config, table);
      auto witness = std::make_shared<Witness>(Witness{waited, late});
      ASSERT_TRUE(bridge.dispatch("work", Json::object(), [witness](const Reply&) {}));
      witness.reset();
    }  // the bridge waits for its tasks, then is gone
    waited = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(late.load(), 0) << "a responder outlived the bridge";
  }
}

}  // namespace
}  // namespace studio::test
