#pragma once
#include <functional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/args.hpp"
#include "app/deployment_config.hpp"
#include "app/reply.hpp"

namespace studio {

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

// The 19 commands the page can call.
const std::vector<Command>& command_table();

}  // namespace studio
