#pragma once
#include <functional>
#include <string>
#include <vector>

#include "bridge/app_handle.hpp"
#include "bridge/args.hpp"
#include "bridge/reply.hpp"
#include "common/deployment_config.hpp"

namespace studio {

// "inspection": a task whose work is heavy (child processes, network probes).
// Identical calls (same command, same arguments) share a run that has not
// started yet and its reply; a call made while an identical run is under way
// gets a run of its own after that one, so no reply predates its call. Only a
// few distinct ones of a command run at once; the rest wait their turn. Other
// commands never wait behind them.
enum class RunsOn { main, task, inspection };

// Work a body hands on to go on after its reply (a download).
using BackgroundWork = std::function<void()>;

// What a body receives beside its decoded arguments, for the length of one call.
struct CommandContext {
  AppHandle& app;
  const DeploymentConfig& config;
  // Runs `work` on a thread the bridge owns and waits for like a task's.
  // Throws when the thread cannot start; the call then fails as a task that
  // cannot start does.
  std::function<void(BackgroundWork work)> start_background;
};

using CommandBody = std::function<Reply(const Args&, CommandContext&)>;

struct Command {
  std::string name;
  std::vector<ArgSpec> args;  // in decoding order
  RunsOn runs_on;
  CommandBody body;
};

}  // namespace studio
