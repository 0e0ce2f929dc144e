/*
 * Routes a named call from the page to its command. The call's arguments are decoded against the
 * command's keys. For main commands the body then runs at once on the calling thread; for the rest
 * it runs as a task on an eight-thread pool. The reply goes to the responder, and a decode error
 * becomes an error reply.
 */
#include "app/bridge.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <iostream>

namespace studio {
namespace {

Reply run_command(const Command& command, const ArgBody& body, CommandContext& ctx) {
  auto decoded = decode_args(command.name, command.args, body);
  if (auto* error = std::get_if<std::string>(&decoded)) return Reply::error(*error);
  try {
    return command.body(std::get<Args>(decoded), ctx);
  } catch (const std::exception& e) {
    // Exceptions never cross the bridge; an escaped one is an internal fault.
    std::cerr << "fatal: command " << command.name << " failed: " << e.what() << '\n';
    std::abort();
  }
}

const Command* find_command(const std::string& name) {
  for (const auto& command : command_table())
    if (command.name == name) return &command;
  return nullptr;
}

}  // namespace

Bridge::Bridge(AppHandle& app, AppState& state, const DeploymentConfig& config)
    : app_(app), state_(state), config_(config), pool_(std::make_unique<asio::thread_pool>(8)) {}

Bridge::~Bridge() { pool_->join(); }

bool Bridge::dispatch(const std::string& name, ArgBody body, Responder respond) {
  const Command* command = find_command(name);
  if (command == nullptr) return false;
  if (command->runs_on == RunsOn::main) {
    CommandContext ctx{app_, state_, config_};
    respond(run_command(*command, body, ctx));
    return true;
  }
  // The body and the responder are moved into the task because it runs after dispatch has
  // returned. The task captures this, so the destructor's join waits for it to finish.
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
