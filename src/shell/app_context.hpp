#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/asset_table.hpp"
#include "shell/capability.hpp"

namespace studio {

struct WindowConfig {
  std::string label;
  std::string url;  // the entry page among the page files
  std::string title;
  int width;
  int height;
  int min_width;
  int min_height;
  // Spelled out because GTK's own defaults are not what the window must be in
  // every case. Maximizing, minimizing, the frame's shadow and screen capture
  // stay as the system's frame provides them.
  bool centered = false;
  bool resizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool drops_reach_page = false;  // dropped files are the shell's, never the page's
  bool incognito = false;         // page storage is kept on disk
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::optional<std::string> content_security_policy;  // none
  std::string dev_url;
  std::string frontend_dist;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

// Parses "1.2.3", "1.2.3-rc.1+build.5"; nothing for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;  // product name
  SemVer version;
  std::string crate_name;
  std::string authors;
  std::string description;
};

// One image of the window icon list, RGBA, 4 bytes a pixel.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The read-only record the window is started with.
struct AppContext {
  AppConfig config;
  EmbeddedAssetTable assets;
  std::vector<IconImage> window_icons;  // empty when none could be loaded
  PackageInfo package;
  MainWindowCapability capability;
};

// Built once, on the context thread. `icons` are the PNG images compiled in
// beside the page files.
AppContext build_app_context(EmbeddedAssetTable assets, std::span<const EmbeddedIcon> icons);

// The configuration every build carries.
AppConfig app_config();

}  // namespace studio
