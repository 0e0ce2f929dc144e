#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "device/folder_listing.hpp"
#include "device/path_text.hpp"
#include "device/serial_ports.hpp"

namespace studio {
namespace {

// A tty whose device hangs below a USB bus (…/usb1/1-2/1-2:1.0/…): USB serial
// adapters and CDC-ACM boards, which is what the leader arms are. On-board
// UARTs (ttyS*), virtual terminals and pseudo-terminals are left out.
bool sits_on_usb_bus(const std::string& entry) {
  std::error_code ec;
  const std::filesystem::path device = std::filesystem::canonical(std::filesystem::path(entry) / "device", ec);
  if (ec) return false;
  static const std::regex usb_bus("usb[0-9]+");
  for (const auto& part : device)
    if (std::regex_match(part.string(), usb_bus)) return true;
  return false;
}

// The kernel's tty view; a test may name a tree laid out like it instead.
std::string tty_class_dir() {
  const char* fixture = std::getenv("CORVANTHE_STUDIO_TEST_TTY_DIR");
  return fixture != nullptr && *fixture != '\0' ? fixture : "/sys/class/tty";
}

}  // namespace

std::vector<std::string> list_tty_serial_devices(const std::string& sysfs_tty_dir) {
  std::vector<std::string> ports;
  auto names = list_folder(sysfs_tty_dir);
  if (!names) return ports;
  for (const auto& name : *names) {
    if (!sits_on_usb_bus(join_path(sysfs_tty_dir, name))) continue;
    ports.push_back(path_text("/dev/" + name));
  }
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

std::vector<std::string> scan_serial_ports() { return list_tty_serial_devices(tty_class_dir()); }

}  // namespace studio
