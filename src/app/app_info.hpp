/*
 * Declares the version and system descriptions and the bridge commands that report them or restart
 * the app.
 */
#pragma once
#include "bridge/command.hpp"
#include "common/app_identity.hpp"

namespace studio {

Json app_version_info();
Json system_info();

Reply cmd_get_app_version(const Args&, CommandContext&);
Reply cmd_get_system_info(const Args&, CommandContext&);
Reply cmd_restart_app(const Args&, CommandContext& ctx);

}  // namespace studio
