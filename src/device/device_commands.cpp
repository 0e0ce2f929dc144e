#include "device/device_commands.hpp"

#include "device/git_fetch.hpp"
#include "device/hardware_status.hpp"
#include "device/serial_ports.hpp"
#include "device/software_env.hpp"
#include "device/workspace_detection.hpp"

// Every body here blocks on the file system, child processes or sockets; the
// command table runs them all as tasks, never on the main thread.
namespace studio {

Reply cmd_git_fetch_origin(const Args& args, CommandContext& ctx) {
  const WorkspaceInfo detected = detect_workspace(ctx.config);
  const std::string checkout = args.optional_text("lerobotDir").value_or(detected.lerobot_dir);
  if (auto error = fetch_origin(checkout)) return Reply::error(*error);
  return Reply::null();
}

Reply cmd_check_software_env(const Args& args, CommandContext& ctx) {
  return Reply::value(to_json(check_software_env(args.optional_text("workspaceDir"), args.optional_text("lerobotDir"),
                                                 args.optional_text("configuredPython"), ctx.config)));
}

Reply cmd_detect_workspace_env(const Args&, CommandContext& ctx) {
  return Reply::value(to_json(detect_workspace(ctx.config)));
}

Reply cmd_scan_serial_ports(const Args&, CommandContext&) { return Reply::value(Json(scan_serial_ports())); }

Reply cmd_get_hardware_status(const Args& args, CommandContext&) {
  return Reply::value(to_json(get_hardware_status(args.text("piIp"), args.text("leftPort"), args.text("rightPort"))));
}

}  // namespace studio
