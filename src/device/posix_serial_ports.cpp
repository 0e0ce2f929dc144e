#include <algorithm>
#include <fstream>

#include "device/folder_listing.hpp"
#include "device/path_text.hpp"
#include "device/serial_ports.hpp"

namespace studio {
namespace {

// serial_core exposes the UART type; 0 (PORT_UNKNOWN) marks one of the
// preallocated 8250 slots with no chip behind it.
bool is_empty_uart_slot(const std::string& entry) {
  std::ifstream type_file(join_path(entry, "type"));
  int type = -1;
  return type_file >> type && type == 0;
}

}  // namespace

std::vector<std::string> list_tty_serial_devices(const std::string& sysfs_tty_dir) {
  std::vector<std::string> ports;
  auto names = list_folder(sysfs_tty_dir);
  if (!names) return ports;
  for (const auto& name : *names) {
    const std::string entry = join_path(sysfs_tty_dir, name);
    // Virtual terminals, pseudo-terminals and the console have no device.
    if (!has_attributes(join_path(entry, "device"))) continue;
    if (is_empty_uart_slot(entry)) continue;
    ports.push_back(path_text("/dev/" + name));
  }
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

std::vector<std::string> scan_serial_ports() { return list_tty_serial_devices("/sys/class/tty"); }

}  // namespace studio
