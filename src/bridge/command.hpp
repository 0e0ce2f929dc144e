#pragma once
#include <functional>
#include <string>
#include <vector>

#include "bridge/app_handle.hpp"
#include "bridge/args.hpp"
#include "bridge/reply.hpp"
#include "common/deployment_config.hpp"

namespace studio {

struct AppState;  // the terminal-session state (pty/app_state.hpp)

enum class RunsOn { main, task };

// What a body receives beside its decoded arguments. The state is lent for the
// length of one call.
struct CommandContext {
  AppHandle& app;
  AppState& state;
  const DeploymentConfig& config;
};

using CommandBody = std::function<Reply(const Args&, CommandContext&)>;

struct Command {
  std::string name;
  std::vector<ArgSpec> args;  // in decoding order
  RunsOn runs_on;
  CommandBody body;
};

}  // namespace studio
