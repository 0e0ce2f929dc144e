#pragma once
#include <string>
#include <vector>

#include "bridge/json.hpp"

namespace studio {

struct MasterArmsStatus {
  std::string left_port;
  std::string right_port;
  bool left_connected = false;
  bool right_connected = false;
};

struct CameraStatus {
  std::string id;
  std::string name;
  bool detected = true;
  std::string path;
};

struct HardwareStatus {
  std::string pi_ip;
  bool pi_reachable = false;
  bool zmq_port_5555_open = false;
  bool zmq_port_5556_open = false;
  MasterArmsStatus master_arms;
  std::vector<CameraStatus> cameras;
  bool permission_ok = true;  // this user may open both leader-arm ports (those that exist)
  // permission_hint is always null
};

Json to_json(const HardwareStatus& status);

// The robot's two cameras; their source is ZMQ port 5556 of the robot host.
std::vector<CameraStatus> builtin_camera_list(bool port_5556_open);

// Whether a leader-arm port (already trimmed) is present: listed by the scan,
// or failing that, a path whose attributes can be read.
[[nodiscard]] bool arm_port_present(const std::string& trimmed_port, const std::vector<std::string>& scanned);

// Probes the robot host (5555, 5556 and 22 at once), checks both leader-arm
// ports against a serial-port scan and whether this user may open them.
// Never fails.
HardwareStatus get_hardware_status(const std::string& pi_ip, const std::string& left_port,
                                   const std::string& right_port);

}  // namespace studio
