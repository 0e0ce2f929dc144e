#include <string.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>

#include "common/child_environment.hpp"
#include "common/withheld_secrets.hpp"

extern char** environ;

namespace studio {
namespace {

std::vector<std::string>& withheld() {
  static std::vector<std::string> entries;
  return entries;
}

// The memory holding the environment the process started with, which
// /proc/<pid>/environ shows: fields 50 and 51 (env_start, env_end) of
// /proc/self/stat. Empty when unknown.
std::pair<std::uintptr_t, std::uintptr_t> start_up_environment() {
  std::ifstream in("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');  // the command name may hold anything
  if (close == std::string::npos) return {0, 0};
  std::string_view rest = std::string_view(stat).substr(close + 1);
  std::uintptr_t bounds[2] = {0, 0};
  // Field 3 follows the name; fields 50 and 51 are wanted.
  for (int field = 3; field <= 51; ++field) {
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {0, 0};
    rest.remove_prefix(begin);
    const std::string_view value = rest.substr(0, rest.find(' '));
    if (field >= 50 && std::from_chars(value.data(), value.data() + value.size(), bounds[field - 50]).ec != std::errc())
      return {0, 0};
    rest.remove_prefix(value.size());
  }
  return {bounds[0], bounds[1]};
}

}  // namespace

void withhold_secret_variables() {
  std::vector<char*> entries;
  std::set<std::string> names;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos || !is_secret_variable(entry.substr(0, eq))) continue;
    entries.push_back(*e);
    // The first entry of a name is the one that counts, as for getenv.
    if (names.emplace(entry.substr(0, eq)).second) withheld().emplace_back(entry);
  }
  for (const auto& name : names) unsetenv(name.c_str());
  // The environment array no longer points at the entries; their text stays
  // in the start-up block until it is cleared.
  const auto [start, end] = start_up_environment();
  for (char* entry : entries) {
    const auto at = reinterpret_cast<std::uintptr_t>(entry);
    if (at >= start && at < end) explicit_bzero(entry, std::strlen(entry));
  }
}

const std::vector<std::string>& withheld_secret_variables() { return withheld(); }

}  // namespace studio
