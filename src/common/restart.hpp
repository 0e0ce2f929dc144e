#pragma once
#include <string>
#include <string_view>

namespace studio {

// Remembers the program's arguments for a later restart. Call first thing in main.
void remember_command_line(int argc, char** argv);

// Starts a new instance of the program's own file with the same arguments,
// standard streams, working directory and environment (the secret variables
// withheld at start-up put back), then ends this process with code 0.
// `unread_input`: bytes this instance took from standard input but did not
// handle; the new instance reads them before the rest of its input (see
// take_inherited_input). If the new instance cannot be started, a line goes to
// stderr and the process ends with code 1.
[[noreturn]] void restart_process(std::string_view unread_input = {});

// In a restarted instance: the unread input its predecessor handed over (empty
// otherwise). Call once, before any other thread starts.
std::string take_inherited_input();

}  // namespace studio
