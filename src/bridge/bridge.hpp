#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/command.hpp"

namespace studio {

using Responder = std::function<void(const Reply&)>;

// Maps command names to bodies, decodes arguments, runs each body on the
// caller's thread ("main") or as a task on a thread of its own ("task") and
// hands the reply to `respond`, which a task calls from its thread. Knows
// nothing of windows.
class Bridge {
 public:
  // `commands` is the table of the 19 commands; tests may hand in their own.
  Bridge(AppHandle& app, AppState& state, const DeploymentConfig& config, const std::vector<Command>& commands);
  // Waits for every task: they use this bridge until they have answered.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // False when the name is none of the 19; `respond` is then never called and
  // the host answers with command_not_found().
  bool dispatch(const std::string& name, ArgBody body, Responder respond);

  // Waits until every task handed out so far has answered, or until `limit`
  // has passed; true when none is running any more.
  bool wait_for_tasks(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

 private:
  struct Tasks;

  AppHandle& app_;
  AppState& state_;
  const DeploymentConfig& config_;
  const std::vector<Command>& commands_;
  std::unique_ptr<Tasks> tasks_;
};

std::string command_not_found(const std::string& name);

}  // namespace studio
