/*
 * Builds the application's startup context. It combines fixed settings for the app and its main
 * window, package details whose version is parsed as semantic versioning, and window icons decoded
 * from embedded PNG data through gdk-pixbuf.
 */
#include "shell/app_context.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "app/app_info.hpp"

namespace studio {
namespace {

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Leading zeros are refused, so '01' fails while '0' parses. from_chars must also consume the
  // whole text, and a value that overflows 64 bits fails.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Decodes one PNG into RGBA; nothing when gdk-pixbuf refuses it.
std::optional<IconImage> decode_icon(const EmbeddedIcon& icon) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::nullopt;
  std::optional<IconImage> result;
  GError* error = nullptr;
  if (gdk_pixbuf_loader_write(loader, icon.png.data(), icon.png.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // add_alpha gives four channels even to a PNG without alpha, so the copy below can assume four
    // bytes per pixel.
    GdkPixbuf* rgba = pixbuf ? gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0) : nullptr;
    if (rgba != nullptr && gdk_pixbuf_get_bits_per_sample(rgba) == 8) {
      IconImage image;
      image.width = gdk_pixbuf_get_width(rgba);
      image.height = gdk_pixbuf_get_height(rgba);
      // Rows may be padded beyond width times four, so each row is copied separately at the stride
      // into a tightly packed buffer.
      const int stride = gdk_pixbuf_get_rowstride(rgba);
      const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
      image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
      for (int y = 0; y < image.height; ++y)
        std::memcpy(image.rgba.data() + static_cast<size_t>(y) * image.width * 4, pixels + y * stride,
                    static_cast<size_t>(image.width) * 4);
      result = std::move(image);
    }
    if (rgba != nullptr) g_object_unref(rgba);
  } else {
    // After a failed write the loader is still closed before it is released. Its error is ignored
    // here, since error already holds the write's error.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (error != nullptr) {
    std::fprintf(stderr, "window icon %dpx not loaded: %s\n", icon.size, error->message);
    g_error_free(error);
  }
  g_object_unref(loader);
  return result;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build suffix is cut off first, so a dash inside it stays in build: '1.2.3-rc+x-y' gives
  // pre 'rc' and build 'x-y'.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

// Fixed settings for one main window, opening at 1200 by 820 and shrinkable to 960 by 640.
AppConfig app_config() {
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Corvanthe Studio - 具身智能工作台";
  main.width = 1200;
  main.height = 820;
  main.min_width = 960;
  main.min_height = 640;

  AppConfig config;
  config.product_name = kProductName;
  config.version = kAppVersion;
  config.identifier = "com.corvanthe.studio";
  config.windows.push_back(std::move(main));
  config.dev_url = "http://localhost:1420/";
  config.frontend_dist = "../dist";
  return config;
}

AppContext build_app_context(EmbeddedAssetTable assets, std::span<const EmbeddedIcon> icons) {
  AppConfig config = app_config();
  PackageInfo package;
  package.name = config.product_name;
  package.version = *parse_semver(config.version);  // a constant of the build: cannot fail
  package.crate_name = "corvanthe-studio";
  package.authors = "you";
  package.description = "A desktop application";  // placeholder; plays no part

  // The whole list goes to the window; the window manager picks the size it
  // needs. A missing or broken image leaves just that size out.
  std::vector<IconImage> window_icons;
  for (const auto& icon : icons)
    if (auto image = decode_icon(icon)) window_icons.push_back(std::move(*image));

  return AppContext{std::move(config), assets, std::move(window_icons), std::move(package), main_window_capability()};
}

}  // namespace studio
