#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "common/detached_process.hpp"
#include "updater/reveal_file.hpp"

namespace studio {
namespace {

// The file manager is asked over the session bus; the call must not hold the
// main thread long when nothing answers.
constexpr int kShowItemsTimeoutMs = 3000;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};

// The freedesktop file-manager interface's ShowItems, which opens the folder
// with the file selected.
bool show_items(const std::filesystem::path& file) {
  GError* raw_error = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!bus) return false;
  std::unique_ptr<gchar, GFree> uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  if (!uri) return false;
  const gchar* uris[] = {uri.get(), nullptr};
  raw_error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                  "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &raw_error);
  error.reset(raw_error);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

std::optional<std::string> reveal_file_in_file_manager(const std::string& path) {
  std::error_code ec;
  std::filesystem::path file = std::filesystem::absolute(path, ec);
  if (ec) file = path;
  if (show_items(file)) return std::nullopt;
  // No file manager on the bus: open the folder that holds it.
  return start_detached("xdg-open", {file.parent_path().string()});
}

}  // namespace studio
