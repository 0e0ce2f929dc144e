#include "updater/updater_commands.hpp"

namespace studio {

Reply cmd_open_installer(const Args&, CommandContext&) { return not_implemented_yet("cmd_open_installer"); }
Reply cmd_open_file_folder(const Args&, CommandContext&) { return not_implemented_yet("cmd_open_file_folder"); }
Reply cmd_apply_update_and_restart(const Args&, CommandContext&) {
  return not_implemented_yet("cmd_apply_update_and_restart");
}
Reply cmd_download_and_install_update(const Args&, CommandContext&) {
  return not_implemented_yet("cmd_download_and_install_update");
}
Reply cmd_check_app_update(const Args&, CommandContext&) { return not_implemented_yet("cmd_check_app_update"); }

}  // namespace studio
