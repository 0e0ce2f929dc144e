#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace studio {

// The serial ports the system has right now, each once, sorted ascending by
// bytes. Never fails: an empty list when the system cannot be asked.
// Linux: full device paths such as /dev/ttyACM0; Windows: names such as COM3.
std::vector<std::string> scan_serial_ports();

// Port names in the output of `reg query HKLM\HARDWARE\DEVICEMAP\SERIALCOMM`,
// each once, sorted ascending by bytes. Only value lines (name, REG_ type,
// data) are read; the key's own path line carries no type and yields nothing.
std::vector<std::string> parse_reg_query_ports(std::string_view output);

#ifndef _WIN32
// USB serial devices in the kernel's tty view (`sysfs_tty_dir`, normally
// /sys/class/tty): entries whose device link resolves below a USB bus. Each as
// "/dev/<name>", sorted ascending by bytes.
std::vector<std::string> list_tty_serial_devices(const std::string& sysfs_tty_dir);
#endif

}  // namespace studio
