#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace studio {

// True for the variables that carry the deployment's secrets (the
// object-storage access key pair): no child process ever receives them.
[[nodiscard]] bool is_secret_variable(std::string_view name);

// The environment every child process starts with, as "NAME=value" entries:
// this process's own, each name once (the first entry counts, as for getenv),
// without the secret variables. Every spawn takes its environment from here;
// only the program's restart of itself hands its own environment on whole.
std::vector<std::string> child_environment();

// Pointers to `entries` with a closing null, for the exec family.
std::vector<char*> environment_block(std::vector<std::string>& entries);

}  // namespace studio
