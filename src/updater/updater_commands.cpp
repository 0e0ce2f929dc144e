#include "updater/updater_commands.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "common/utf8.hpp"
#include "updater/download_folder.hpp"
#include "updater/installer_download.hpp"
#include "updater/installer_name.hpp"
#include "updater/installer_start.hpp"
#include "updater/reveal_file.hpp"
#include "updater/update_check.hpp"
#include "updater/updater_state.hpp"

namespace studio {
namespace {

bool path_exists(const std::string& path) {
  struct stat info {};
  return path.find('\0') == std::string::npos && stat(path.c_str(), &info) == 0;
}

}  // namespace

Reply cmd_check_app_update(const Args& args, CommandContext& ctx) {
  return Reply::value(check_for_update(args.optional_text("customUrl"), ctx.config.manifest_url));
}

Reply cmd_download_and_install_update(const Args& args, CommandContext& ctx) {
  const std::string url = args.text("downloadUrl");
  const std::string name = choose_installer_file_name(args.optional_text("filename"), url);
  const std::filesystem::path target = installer_download_folder() / name;
  const std::string target_text = decode_utf8_lossy(target.string());
  UpdaterState::instance().record_download(target_text, url);

  UpdateDownloadJob job{ctx.app, url, target, target_text, ctx.config.installer_verification_key};
  ctx.start_background([job = std::move(job)] { download_update_package(job); });
  return Reply::value(target_text);
}

Reply cmd_open_installer(const Args& args, CommandContext& ctx) {
  if (auto error = open_installer(args.text("filePath"), ctx.config.installer_verification_key))
    return Reply::error(*error);
  return Reply::null();
}

Reply cmd_apply_update_and_restart(const Args& args, CommandContext& ctx) {
  const auto path = args.optional_text("filePath");
  if (path && !trim_unicode_whitespace(*path).empty()) {
    // A refused installer, or one that cannot start, is reported and the
    // program keeps running: a restart would only find the same update and
    // offer it again.
    if (auto refused = launch_installer_and_exit(*path, ctx.config.installer_verification_key))
      return Reply::error(*refused);
  }
  // No installer to start (none given, or missing): restart instead, the same
  // way as the restart command.
  ctx.app.restart();
  __builtin_unreachable();  // restart() never returns
}

Reply cmd_open_file_folder(const Args& args, CommandContext&) {
  const std::string path = args.text("filePath");
  if (!path_exists(path)) return Reply::error("路径不存在: " + path);
  if (auto error = reveal_file_in_file_manager(path)) return Reply::error("在资源管理器中显示失败: " + *error);
  return Reply::null();
}

}  // namespace studio
