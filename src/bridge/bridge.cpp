#include "bridge/bridge.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace studio {
namespace {

// Distinct inspections of one command that run at once; more wait their turn.
// Each may hold an interpreter that imports PyTorch (hundreds of MB).
constexpr std::size_t kInspectionsAtOnce = 2;

// Exceptions never cross the bridge: one that escapes a body (an allocation
// that fails, a length beyond a container's limit) ends that command alone.
std::string internal_failure(const std::string& command, const char* what) {
  return "command " + command + " failed with an internal error: " + what;
}

Reply run_command(const Command& command, const ArgBody& body, CommandContext& ctx) {
  try {
    auto decoded = decode_args(command.name, command.args, body);
    if (auto* error = std::get_if<std::string>(&decoded)) return Reply::error(std::move(*error));
    return command.body(std::get<Args>(decoded), ctx);
  } catch (const std::exception& e) {
    std::cerr << "bridge: command " << command.name << " failed: " << e.what() << std::endl;
    return Reply::error(internal_failure(command.name, e.what()));
  } catch (...) {
    std::cerr << "bridge: command " << command.name << " failed" << std::endl;
    return Reply::error(internal_failure(command.name, "unknown exception"));
  }
}

// Hands the reply over; a transport that cannot take it loses that one reply.
void answer(const std::string& command, const Responder& respond, const Reply& reply) {
  try {
    respond(reply);
  } catch (const std::exception& e) {
    std::cerr << "bridge: the reply to " << command << " was lost: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "bridge: the reply to " << command << " was lost" << std::endl;
  }
}

// Calls of a command that read the same values share a run. Keys the command
// does not read do not count; CBOR keeps text byte for byte, valid UTF-8 or not.
std::string sharing_key(const Command& command, const ArgBody& body) {
  std::string key = command.name + '\n';
  const auto* given = std::get_if<JsonBody>(&body);
  if (given == nullptr) return key + "bytes";
  const Json* json = &given->value;
  Json read = json->is_object() ? Json::object() : *json;
  if (json->is_object())
    for (const ArgSpec& spec : command.args)
      if (auto value = json->find(spec.key); value != json->end()) read[spec.key] = *value;
  const std::vector<std::uint8_t> encoded = Json::to_cbor(read);
  return key.append(encoded.begin(), encoded.end());
}

}  // namespace

// Tasks block for as long as their work takes (child processes, transfers,
// probes), so each runs on a thread of its own: none waits behind another.
// Inspections are the exception: a command's distinct inspections take turns
// on a few threads, and the same one asked again shares the run waiting to
// start, so a page that asks often starts no pile of interpreters. A run under
// way is not joined: it may have looked before the call was made (a package
// installed meanwhile), so the call waits for the next run, which starts once
// that one has ended. A key has at most one run under way and one waiting.
struct Bridge::SharedRun {
  std::string key;
  const Command* command;
  ArgBody body;
  std::vector<Responder> responders;
};

struct Bridge::Tasks {
  // The inspections of one command: how many run, and the distinct ones
  // waiting their turn, first come first served among those free to start.
  struct Lane {
    std::size_t running = 0;
    std::deque<std::shared_ptr<SharedRun>> waiting;
  };
  // The runs of one sharing key.
  struct Key {
    bool under_way = false;
    std::shared_ptr<SharedRun> waiting;  // not started yet: a later call joins it
  };

  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
  std::map<std::string, Lane> lanes;  // by command name
  std::map<std::string, Key> keys;    // with a run under way or waiting

  // Takes the first waiting run of `lane` whose key has none under way, and
  // marks it under way.
  std::shared_ptr<SharedRun> take_next(Lane& lane) {
    for (auto it = lane.waiting.begin(); it != lane.waiting.end(); ++it) {
      Key& key = keys[(*it)->key];
      if (key.under_way) continue;
      std::shared_ptr<SharedRun> next = std::move(*it);
      lane.waiting.erase(it);
      key.under_way = true;
      key.waiting.reset();
      return next;
    }
    return nullptr;
  }

  void finished() {
    std::lock_guard lock(mutex);
    if (--running == 0) idle.notify_all();
  }
};

Bridge::Bridge(AppHandle& app, const DeploymentConfig& config, std::vector<Command> commands)
    : app_(app), config_(config), commands_(std::move(commands)), tasks_(std::make_shared<Tasks>()) {}

Bridge::~Bridge() { wait_for_tasks(); }

CommandContext Bridge::context() {
  return CommandContext{app_, config_, [this](BackgroundWork work) { start_owned(std::move(work)); }};
}

// Runs `work` on a thread of its own, counted from here until the work and all
// it holds (a call's arguments and responder) are gone: once the count drops
// the bridge may go at once. Throws when the thread cannot start.
void Bridge::start_owned(std::function<void()> work) {
  {
    std::lock_guard lock(tasks_->mutex);
    ++tasks_->running;
  }
  try {
    std::thread([tasks = tasks_, work = std::move(work)]() mutable {
      try {
        std::exchange(work, nullptr)();
      } catch (const std::exception& e) {
        std::cerr << "bridge: background work failed: " << e.what() << std::endl;
      } catch (...) {
        std::cerr << "bridge: background work failed" << std::endl;
      }
      tasks->finished();
    }).detach();
  } catch (...) {
    tasks_->finished();
    throw;
  }
}

bool Bridge::dispatch(const std::string& name, ArgBody body, Responder respond) {
  // Exact, case-sensitive comparison: no trimming, no prefix matching.
  const auto found = std::find_if(commands_.begin(), commands_.end(), [&](const Command& c) { return c.name == name; });
  if (found == commands_.end()) return false;
  const Command* command = &*found;
  switch (command->runs_on) {
    case RunsOn::main: {
      CommandContext ctx = context();
      answer(command->name, respond, run_command(*command, body, ctx));
      break;
    }
    case RunsOn::task:
      try {
        start_owned([this, command, body = std::move(body), respond] {
          CommandContext ctx = context();
          answer(command->name, respond, run_command(*command, body, ctx));
        });
      } catch (const std::exception& e) {
        answer(command->name, respond, Reply::error(internal_failure(command->name, e.what())));
      }
      break;
    case RunsOn::inspection: inspect(*command, std::move(body), std::move(respond)); break;
  }
  return true;
}

void Bridge::inspect(const Command& command, ArgBody body, Responder respond) {
  std::string key;
  try {
    key = sharing_key(command, body);
  } catch (const std::exception& e) {
    answer(command.name, respond, Reply::error(internal_failure(command.name, e.what())));
    return;
  }
  std::shared_ptr<SharedRun> starting;
  {
    std::lock_guard lock(tasks_->mutex);
    Tasks::Key& same = tasks_->keys[key];
    if (same.waiting) {
      same.waiting->responders.push_back(std::move(respond));
      return;
    }
    auto run = std::make_shared<SharedRun>(SharedRun{std::move(key), &command, std::move(body), {std::move(respond)}});
    Tasks::Lane& lane = tasks_->lanes[command.name];
    // One under way starts nothing like it before it ends: this one waits.
    if (same.under_way || lane.running == kInspectionsAtOnce) {
      same.waiting = run;
      lane.waiting.push_back(std::move(run));
      return;
    }
    same.under_way = true;
    ++lane.running;
    starting = std::move(run);
  }
  start_inspections(std::move(starting));
}

// Starts a thread that works through `run` and then the waiting ones of its
// command. Runs it cannot start for are answered as a task that cannot start.
void Bridge::start_inspections(std::shared_ptr<SharedRun> run) {
  while (run) {
    try {
      start_owned([this, run]() mutable { run_inspections(std::move(run)); });
      return;
    } catch (const std::exception& e) {
      const Reply failed = Reply::error(internal_failure(run->command->name, e.what()));
      run = finish_inspection(std::move(run), failed);
    }
  }
}

void Bridge::run_inspections(std::shared_ptr<SharedRun> run) {
  while (run) {
    CommandContext ctx = context();
    const Reply reply = run_command(*run->command, run->body, ctx);
    run = finish_inspection(std::move(run), reply);
  }
}

// Answers everyone waiting for `run`; returns its command's next run free to
// start, or nothing when none is (its place is then free).
std::shared_ptr<Bridge::SharedRun> Bridge::finish_inspection(std::shared_ptr<SharedRun> run, const Reply& reply) {
  std::vector<Responder> responders;
  std::shared_ptr<SharedRun> next;
  {
    std::lock_guard lock(tasks_->mutex);
    responders.swap(run->responders);
    if (auto same = tasks_->keys.find(run->key); same != tasks_->keys.end()) {
      same->second.under_way = false;
      if (!same->second.waiting) tasks_->keys.erase(same);
    }
    Tasks::Lane& lane = tasks_->lanes[run->command->name];
    next = tasks_->take_next(lane);
    if (!next) --lane.running;
  }
  for (const Responder& respond : responders) answer(run->command->name, respond, reply);
  return next;
}

bool Bridge::wait_for_tasks(std::chrono::milliseconds limit) {
  std::unique_lock lock(tasks_->mutex);
  const auto none_running = [&] { return tasks_->running == 0; };
  if (limit == std::chrono::milliseconds::max()) {
    tasks_->idle.wait(lock, none_running);
    return true;
  }
  return tasks_->idle.wait_for(lock, limit, none_running);
}

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

}  // namespace studio
