#include "common/child_process.hpp"
#include "device/inspection_time_limits.hpp"
#include "device/serial_ports.hpp"

namespace studio {

// Windows keeps the serial devices it knows under this registry key; `reg`
// lists its values. Standard error and the exit code are not looked at: a
// missing key simply prints no value lines. A list cut short could end in
// half a port name, so it counts as no answer.
std::vector<std::string> scan_serial_ports() {
  ChildRun run = run_child("reg", {"query", "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"}, kVersionQueryTimeLimit);
  if (!run.started() || run.out_cut) return {};
  return parse_reg_query_ports(run.out);
}

}  // namespace studio
