#include "app/app_info.hpp"

#include "device/serial_permission.hpp"

namespace studio {
namespace {

// The platform the program was built for; constants of the build.
#if defined(_WIN32)
constexpr const char* kOs = "windows";
constexpr const char* kOsName = "Windows";
constexpr const char* kDefaultShell = "powershell.exe";
#else
constexpr const char* kOs = "linux";
constexpr const char* kOsName = "Linux";
constexpr const char* kDefaultShell = "/bin/bash";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr const char* kArch = "x86";
#elif defined(__arm__) || defined(_M_ARM)
constexpr const char* kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr const char* kArch = "riscv64";
#else
#error "unknown target architecture"
#endif

}  // namespace

Json app_version_info() { return Json{{"version", kAppVersion}, {"name", kProductName}, {"os", kOs}, {"arch", kArch}}; }

Json system_info() {
  // The one value asked of the machine rather than the build. A process keeps
  // the groups it started with, so the answer is looked up once.
  static const bool serial_group = in_dialout_group();
  return Json{{"os", kOs},
              {"os_name", kOsName},
              {"arch", kArch},
              {"in_dialout_group", serial_group},
              {"default_shell", kDefaultShell}};
}

Reply cmd_get_app_version(const Args&, CommandContext&) { return Reply::value(app_version_info()); }

Reply cmd_get_system_info(const Args&, CommandContext&) { return Reply::value(system_info()); }

Reply cmd_restart_app(const Args&, CommandContext& ctx) {
  ctx.app.restart();
  __builtin_unreachable();  // restart() never returns
}

}  // namespace studio
