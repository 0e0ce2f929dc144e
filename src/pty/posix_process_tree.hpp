#pragma once
#include <sys/types.h>

#include <functional>

namespace studio {

// Stops `root` (a child of this process) and every process that belongs to it
// (descendants, its process group and session, and whoever holds the terminal
// `terminal` open), then calls `kill_root`, kills the rest and waits, within a
// bound, until they have ended.
void end_process_tree(pid_t root, dev_t terminal, const std::function<void()>& kill_root);

}  // namespace studio
