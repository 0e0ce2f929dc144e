#include "bridge/bridge.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <iostream>
#include <thread>

namespace studio {
namespace {

Reply run_command(const Command& command, const ArgBody& body, CommandContext& ctx) {
  auto decoded = decode_args(command.name, command.args, body);
  if (auto* error = std::get_if<std::string>(&decoded)) return Reply::error(*error);
  try {
    return command.body(std::get<Args>(decoded), ctx);
  } catch (const std::exception& e) {
    // Exceptions never cross the bridge; an escaped one is an internal fault,
    // and an internal fault ends the process at once.
    std::cerr << "fatal: command " << command.name << " failed: " << e.what() << std::endl;
    std::abort();
  } catch (...) {
    std::cerr << "fatal: command " << command.name << " failed" << std::endl;
    std::abort();
  }
}

// Task bodies block (child processes, uploads, probes), so each holds a worker
// for its whole run; keep enough workers that a few slow ones don't queue others.
unsigned pool_size() { return std::max(4u, std::thread::hardware_concurrency()); }

}  // namespace

Bridge::Bridge(AppHandle& app, AppState& state, const DeploymentConfig& config,
               const std::vector<Command>& commands)
    : app_(app),
      state_(state),
      config_(config),
      commands_(commands),
      pool_(std::make_unique<asio::thread_pool>(pool_size())) {}

Bridge::~Bridge() { pool_->join(); }

bool Bridge::dispatch(const std::string& name, ArgBody body, Responder respond) {
  // Exact, case-sensitive comparison: no trimming, no prefix matching.
  const auto found = std::find_if(commands_.begin(), commands_.end(), [&](const Command& c) { return c.name == name; });
  if (found == commands_.end()) return false;
  const Command* command = &*found;
  if (command->runs_on == RunsOn::main) {
    CommandContext ctx{app_, state_, config_};
    respond(run_command(*command, body, ctx));
    return true;
  }
  asio::post(*pool_, [this, command, body = std::move(body), respond = std::move(respond)] {
    CommandContext ctx{app_, state_, config_};
    respond(run_command(*command, body, ctx));
  });
  return true;
}

void Bridge::wait_for_tasks() {
  pool_->wait();
}

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

}  // namespace studio
