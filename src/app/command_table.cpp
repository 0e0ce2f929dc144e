/*
 * Builds the list of commands the page may call. Each entry gives a name, the argument keys with
 * their kinds, where the command runs (main thread, task or inspection) and its body. Terminal
 * commands need the shared session, so their free functions are wrapped in closures that pass the
 * state through. The other bodies are used as they are.
 */
#include "app/command_table.hpp"

#include "app/app_info.hpp"
#include "device/device_commands.hpp"
#include "feedback/feedback_commands.hpp"
#include "pty/pty_commands.hpp"
#include "updater/updater_commands.hpp"

namespace studio {
namespace {

// A terminal command's body, lent the session for each call.
CommandBody on_session(AppState& state, Reply (*body)(AppState&, const Args&, CommandContext&)) {
  // The closure keeps a reference to state, not a copy. Every terminal command of one table
  // therefore works on the same session, and state must outlive the table.
  return [&state, body](const Args& args, CommandContext& ctx) { return body(state, args, ctx); };
}

}  // namespace

std::vector<Command> command_table(AppState& state) {
  using K = ArgKind;
  // Arguments are decoded against these key lists, so renaming a key here changes what the page
  // must send. Only pty_write's data may carry NUL bytes, and the feedback payload is also checked
  // by check_feedback_payload.
  return {
      {"pty_spawn",
       {{"command", K::text}, {"args", K::text_list}, {"cwd", K::optional_text}, {"rows", K::u16}, {"cols", K::u16}},
       RunsOn::main,
       on_session(state, pty_spawn)},
      {"pty_write",
       {{.key = "data", .kind = K::text, .may_hold_nul = true}},
       RunsOn::main,
       on_session(state, pty_write)},
      {"pty_resize", {{"rows", K::u16}, {"cols", K::u16}}, RunsOn::main, on_session(state, pty_resize)},
      {"pty_kill", {}, RunsOn::main, on_session(state, pty_kill)},
      {"pty_is_running", {}, RunsOn::main, on_session(state, pty_is_running)},
      {"cmd_get_app_version", {}, RunsOn::main, cmd_get_app_version},
      {"cmd_get_system_info", {}, RunsOn::main, cmd_get_system_info},
      {"cmd_restart_app", {}, RunsOn::main, cmd_restart_app},
      {"cmd_open_installer", {{"filePath", K::text}}, RunsOn::main, cmd_open_installer},
      {"cmd_open_file_folder", {{"filePath", K::text}}, RunsOn::main, cmd_open_file_folder},
      {"cmd_apply_update_and_restart", {{"filePath", K::optional_text}}, RunsOn::main, cmd_apply_update_and_restart},
      {"cmd_download_and_install_update",
       {{"downloadUrl", K::text}, {"filename", K::optional_text}},
       RunsOn::main,
       cmd_download_and_install_update},
      {"cmd_check_app_update", {{"customUrl", K::optional_text}}, RunsOn::task, cmd_check_app_update},
      {"cmd_submit_feedback_report",
       {{"payload", K::record, feedback_payload_description(), check_feedback_payload}},
       RunsOn::task,
       cmd_submit_feedback_report},
      {"cmd_git_fetch_origin", {{"lerobotDir", K::optional_text}}, RunsOn::inspection, cmd_git_fetch_origin},
      {"cmd_check_software_env",
       {{"workspaceDir", K::optional_text}, {"lerobotDir", K::optional_text}, {"configuredPython", K::optional_text}},
       RunsOn::inspection,
       cmd_check_software_env},
      {"cmd_detect_workspace_env", {}, RunsOn::task, cmd_detect_workspace_env},
      {"cmd_scan_serial_ports", {}, RunsOn::task, cmd_scan_serial_ports},
      {"cmd_get_hardware_status",
       {{"piIp", K::text}, {"leftPort", K::text}, {"rightPort", K::text}},
       RunsOn::inspection,
       cmd_get_hardware_status},
  };
}

}  // namespace studio
