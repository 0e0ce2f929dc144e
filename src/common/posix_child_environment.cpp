/*
 * Builds the environment a spawned child gets: the program's own variables without the two
 * access-key variables, each name only once, then turned into the null-ended pointer array that
 * spawn takes.
 */
#include <array>
#include <set>

#include "common/child_environment.hpp"

extern char** environ;

namespace studio {

bool is_secret_variable(std::string_view name) {
  constexpr std::array<std::string_view, 2> kSecrets = {"CORVANTHE_OSS_ACCESS_KEY_ID",
                                                        "CORVANTHE_OSS_ACCESS_KEY_SECRET"};
  for (auto secret : kSecrets)
    if (name == secret) return true;
  return false;
}

std::vector<std::string> child_environment() {
  std::vector<std::string> entries;
  std::set<std::string_view> names;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    const std::string_view name = entry.substr(0, eq);
    // For a name that appears twice in environ, only its first entry is kept.
    if (is_secret_variable(name) || !names.insert(name).second) continue;
    entries.emplace_back(entry);
  }
  return entries;
}

std::vector<char*> environment_block(std::vector<std::string>& entries) {
  std::vector<char*> block;
  block.reserve(entries.size() + 1);
  // The pointers point into `entries`, so `entries` must outlive the block and stay unchanged
  // while it is in use.
  for (auto& entry : entries) block.push_back(entry.data());
  block.push_back(nullptr);
  return block;
}

}  // namespace studio
