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
// caller's thread ("main") or as a task ("task": on a thread of its own;
// "inspection": shared and taking turns, see RunsOn) and hands the reply to
// `respond`, which a task calls from its thread. Knows nothing of windows.
class Bridge {
 public:
  // `commands` is the table of the 19 commands; tests may hand in their own.
  Bridge(AppHandle& app, const DeploymentConfig& config, std::vector<Command> commands);
  // Waits for every task: they use this bridge until they have answered.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // False when the name is none of the 19; `respond` is then never called and
  // the host answers with command_not_found().
  bool dispatch(const std::string& name, ArgBody body, Responder respond);

  // Waits until every task and every body's background work handed out so far
  // has ended, or until `limit` has passed; true when none is running any more.
  bool wait_for_tasks(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

 private:
  struct Tasks;
  struct SharedRun;

  CommandContext context();
  void start_owned(std::function<void()> work);
  void inspect(const Command& command, ArgBody body, Responder respond);
  void start_inspections(std::shared_ptr<SharedRun> run);
  void run_inspections(std::shared_ptr<SharedRun> run);
  std::shared_ptr<SharedRun> finish_inspection(std::shared_ptr<SharedRun> run, const Reply& reply);

  AppHandle& app_;
  const DeploymentConfig& config_;
  const std::vector<Command> commands_;
  // Shared with the threads, which signal their end through it.
  std::shared_ptr<Tasks> tasks_;
};

std::string command_not_found(const std::string& name);

}  // namespace studio
