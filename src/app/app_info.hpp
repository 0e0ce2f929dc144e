#pragma once
#include "bridge/command.hpp"

namespace studio {

inline constexpr const char* kAppVersion = "0.2.1";
inline constexpr const char* kProductName = "Corvanthe Studio";

Json app_version_info();
Json system_info();

Reply cmd_get_app_version(const Args&, CommandContext&);
Reply cmd_get_system_info(const Args&, CommandContext&);
Reply cmd_restart_app(const Args&, CommandContext& ctx);

}  // namespace studio
