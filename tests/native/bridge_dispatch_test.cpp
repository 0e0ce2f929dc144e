// Bridge::dispatch with a table of its own: where bodies run, task overlap, and
// exceptions that escape a body.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "bridge/bridge.hpp"
#include "pty/app_state.hpp"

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
  AppState state;
  DeploymentConfig config;
};

TEST(BridgeDispatch, TasksRunInParallelAndDispatchReturnsAtOnce) {
  Fixture f;
  Rendezvous rendezvous;
  const std::vector<Command> table = {
      {"slow", {{"n", ArgKind::u16}}, RunsOn::task,
       [&](const Args& a, CommandContext&) { return rendezvous.meet(a.u16("n")); }},
  };
  Bridge bridge(f.app, f.state, f.config, table);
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
      {"here", {}, RunsOn::main,
       [&](const Args&, CommandContext&) {
         ran_on = std::this_thread::get_id();
         return Reply::value(true);
       }},
      {"there", {}, RunsOn::task,
       [&](const Args&, CommandContext&) {
         return Reply::value(std::this_thread::get_id() != ran_on);
       }},
  };
  Bridge bridge(f.app, f.state, f.config, table);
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
      {"nap", {}, RunsOn::task,
       [&](const Args&, CommandContext&) {
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         ++finished;
         return Reply::null();
       }},
  };
  Bridge bridge(f.app, f.state, f.config, table);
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
      {"stuck", {}, RunsOn::task,
       [&](const Args&, CommandContext&) {
         std::unique_lock lock(mutex);
         cv.wait(lock, [&] { return released; });
         return Reply::value("released");
       }},
      {"quick", {}, RunsOn::task, [](const Args&, CommandContext&) { return Reply::value("quick"); }},
  };
  Bridge bridge(f.app, f.state, f.config, table);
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
      {"too_long", {}, RunsOn::task,
       [](const Args&, CommandContext&) -> Reply { throw std::length_error("basic_string::_M_create"); }},
      {"odd", {}, RunsOn::task, [](const Args&, CommandContext&) -> Reply { throw 42; }},
      {"fine", {}, RunsOn::task, [](const Args&, CommandContext&) { return Reply::value("still here"); }},
  };
  Bridge bridge(f.app, f.state, f.config, table);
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

}  // namespace
}  // namespace studio::test
