/*
 * Builds the command a terminal session starts from. It takes the base environment, sets fixed
 * terminal and Python variables over it, and uses the working directory only when that directory
 * exists. It assembles PYTHONPATH from directories under cwd plus this process's own value.
 * Environment edits keep the variables in order and keep names unique.
 */
#include "pty/pty_environment.hpp"

#include <filesystem>
#include <system_error>

#include "common/utf8.hpp"

namespace studio {
namespace {

bool is_existing_directory(const std::filesystem::path& path) {
  // The system would look only at what comes before a NUL byte.
  if (path.native().find('\0') != std::string::npos) return false;
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing, so a missing or
  // unreadable path simply gives false.
  return std::filesystem::is_directory(path, ec);  // follows links
}

}  // namespace

// Linear search: an existing name keeps its position and takes the new value, otherwise the name
// is appended at the end.
void set_environment_variable(Environment& env, const std::string& name, std::string value) {
  for (auto& [key, old] : env) {
    if (key == name) {
      old = std::move(value);
      return;
    }
  }
  env.emplace_back(name, std::move(value));
}

// The returned pointer refers into env and is valid only until env changes.
const std::string* find_environment_variable(const Environment& env, const std::string& name) {
  for (const auto& [key, value] : env)
    if (key == name) return &value;
  return nullptr;
}

PtyCommand build_session_command(std::string program, std::vector<std::string> args,
                                 const std::optional<std::string>& cwd, Environment base,
                                 const std::optional<std::string>& own_pythonpath, char list_separator) {
  PtyCommand command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.env = std::move(base);

  // A cwd that is not an existing directory is dropped, and the facility's default directory is
  // used instead.
  if (cwd && is_existing_directory(*cwd)) command.cwd = *cwd;

  // These values replace any variable of the same name that came from base.
  set_environment_variable(command.env, "TERM", "xterm-256color");
  set_environment_variable(command.env, "COLORTERM", "truecolor");
  set_environment_variable(command.env, "PYTHONUNBUFFERED", "1");
  set_environment_variable(command.env, "LEROBOT_FORCE_TTY_INPUT", "1");
  set_environment_variable(command.env, "LEROBOT_AUTO_USE_CALIBRATION", "1");

  // This also runs when cwd is not a directory. The candidates then fail the check, and only this
  // process's own value can remain.
  if (cwd) {
    const std::filesystem::path root(*cwd);
    std::vector<std::string> parts;
    for (const auto& candidate :
         {root / "lerobot_corvanthe" / "src", root / "lerobot_corvanthe" / "examples" / "corvanthe"})
      if (is_existing_directory(candidate)) parts.push_back(candidate.string());
    if (own_pythonpath && !own_pythonpath->empty() && is_valid_utf8(*own_pythonpath)) parts.push_back(*own_pythonpath);
    if (!parts.empty()) {
      std::string joined = parts.front();
      // With separator ':', both candidates present and an own value, the result is src, then
      // examples, then the own value, joined by ':'. With no parts, any PYTHONPATH from base stays
      // unchanged.
      for (std::size_t i = 1; i < parts.size(); ++i) joined += list_separator + parts[i];
      set_environment_variable(command.env, "PYTHONPATH", std::move(joined));
    }
  }
  return command;
}

}  // namespace studio
