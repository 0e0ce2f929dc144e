#pragma once
#include <functional>
#include <memory>
#include <string>

#include <vector>

#include "bridge/command.hpp"

namespace asio {
class thread_pool;
}

namespace studio {

using Responder = std::function<void(const Reply&)>;

// Maps command names to bodies, decodes arguments, runs each body on the
// caller's thread ("main") or on the task pool ("task") and hands the reply to
// `respond`, which a task calls from a pool thread. Knows nothing of windows.
class Bridge {
 public:
  // `commands` is the table of the 19 commands; tests may hand in their own.
  Bridge(AppHandle& app, AppState& state, const DeploymentConfig& config, const std::vector<Command>& commands);
  ~Bridge();

  // False when the name is none of the 19; `respond` is then never called and
  // the host answers with command_not_found().
  bool dispatch(const std::string& name, ArgBody body, Responder respond);

  // Waits until every task handed out so far has answered. Called once, when
  // the host shuts down: the pool takes no tasks afterwards.
  void wait_for_tasks();

 private:
  AppHandle& app_;
  AppState& state_;
  const DeploymentConfig& config_;
  const std::vector<Command>& commands_;
  std::unique_ptr<asio::thread_pool> pool_;
};

std::string command_not_found(const std::string& name);

}  // namespace studio
