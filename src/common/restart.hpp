#pragma once

namespace studio {

// Remembers the program's arguments for a later restart.
void remember_command_line(int argc, char** argv);

// Replaces this process by a new instance of the program with the same
// arguments. If that fails, the process still ends with code 0.
[[noreturn]] void restart_process();

}  // namespace studio
