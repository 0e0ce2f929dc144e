#include "bridge/bridge.hpp"

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

namespace studio {
namespace {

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

}  // namespace

// Tasks block for as long as their work takes (child processes, transfers,
// probes), so each runs on a thread of its own: none waits behind another.
struct Bridge::Tasks {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;

  void finished() {
    std::lock_guard lock(mutex);
    if (--running == 0) idle.notify_all();
  }
};

Bridge::Bridge(AppHandle& app, AppState& state, const DeploymentConfig& config,
               const std::vector<Command>& commands)
    : app_(app), state_(state), config_(config), commands_(commands), tasks_(std::make_unique<Tasks>()) {}

Bridge::~Bridge() { wait_for_tasks(); }

bool Bridge::dispatch(const std::string& name, ArgBody body, Responder respond) {
  // Exact, case-sensitive comparison: no trimming, no prefix matching.
  const auto found = std::find_if(commands_.begin(), commands_.end(), [&](const Command& c) { return c.name == name; });
  if (found == commands_.end()) return false;
  const Command* command = &*found;
  if (command->runs_on == RunsOn::main) {
    CommandContext ctx{app_, state_, config_};
    answer(command->name, respond, run_command(*command, body, ctx));
    return true;
  }
  {
    std::lock_guard lock(tasks_->mutex);
    ++tasks_->running;
  }
  try {
    std::thread([this, command, body = std::move(body), respond] {
      CommandContext ctx{app_, state_, config_};
      answer(command->name, respond, run_command(*command, body, ctx));
      tasks_->finished();
    }).detach();
  } catch (const std::exception& e) {
    tasks_->finished();
    answer(command->name, respond, Reply::error(internal_failure(command->name, e.what())));
  }
  return true;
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
