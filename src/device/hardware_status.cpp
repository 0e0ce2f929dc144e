/*
 * Gathers the robot-host and leader-arm state into one HardwareStatus. Three TCP probes run on
 * their own threads and are all joined before their results are read. The arm ports are then
 * matched against a serial scan and checked for permission to open. The camera list changes only
 * its path text with port 5556, and to_json writes every field plus a null permission_hint.
 */
#include "device/hardware_status.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "common/utf8.hpp"
#include "device/path_text.hpp"
#include "device/robot_host_probe.hpp"
#include "device/serial_permission.hpp"
#include "device/serial_ports.hpp"

namespace studio {
namespace {

// Each probe gets its own copy of the address. When no thread can be had the
// probe runs here instead: slower, but the check still answers.
std::thread start_probe(std::string host, std::uint16_t port, bool& open) {
  try {
    // The lambda copies host and port but holds open by reference, so the caller must join the
    // thread before reading or destroying that bool.
    return std::thread([host, port, &open] { open = probe_tcp_port(host, port); });
  } catch (const std::system_error&) {
    open = probe_tcp_port(host, port);
    // An empty thread is not joinable, so finish skips a probe that already ran inline.
    return {};
  }
}

void finish(std::thread& probe) {
  if (probe.joinable()) probe.join();
}

}  // namespace

std::vector<CameraStatus> builtin_camera_list(bool port_5556_open) {
  return {
      {"forward", "前视/顶部全局相机 (Forward / Top Camera)", true,
       port_5556_open ? "Pi ZMQ:5556 (/dev/cv_camera_forward)" : "Pi ZMQ:5556 / Local Camera 0"},
      {"wrist_right", "机械臂腕部第一视角相机 (Wrist Camera)", true,
       port_5556_open ? "Pi ZMQ:5556 (/dev/cv_camera_wrist_right)" : "Pi ZMQ:5556 / Local Camera 1"},
  };
}

bool arm_port_present(const std::string& trimmed_port, const std::vector<std::string>& scanned) {
  if (trimmed_port.empty()) return false;
  if (std::find(scanned.begin(), scanned.end(), trimmed_port) != scanned.end()) return true;
  return has_attributes(trimmed_port);
}

HardwareStatus get_hardware_status(const std::string& pi_ip, const std::string& left_port,
                                   const std::string& right_port) {
  // All three connects run at once, so a silent host costs one time-out, not three.
  bool open_5555 = false, open_5556 = false, open_22 = false;
  std::thread t5555 = start_probe(pi_ip, 5555, open_5555);
  std::thread t5556 = start_probe(pi_ip, 5556, open_5556);
  std::thread t22 = start_probe(pi_ip, 22, open_22);
  finish(t5555);
  finish(t5556);
  finish(t22);

  HardwareStatus s;
  s.pi_ip = pi_ip;
  s.zmq_port_5555_open = open_5555;
  s.zmq_port_5556_open = open_5556;
  // Any one of the three ports answering counts as the host being reachable.
  s.pi_reachable = open_22 || open_5555 || open_5556;

  const std::vector<std::string> scanned = scan_serial_ports();
  // Trimmed ports are used for matching, while the untrimmed text is what gets reported back.
  const std::string left(trim_unicode_whitespace(left_port));
  const std::string right(trim_unicode_whitespace(right_port));
  s.master_arms.left_port = left_port;
  s.master_arms.right_port = right_port;
  s.master_arms.left_connected = arm_port_present(left, scanned);
  // A right port equal to the left is never counted as connected, so one device cannot stand for
  // both arms; an empty right port stays false too.
  s.master_arms.right_connected = right != left && arm_port_present(right, scanned);

  s.cameras = builtin_camera_list(open_5556);
  // Both trimmed ports are passed, and the permission check skips an empty one.
  s.permission_ok = may_open_serial_ports({left, right});
  return s;
}

Json to_json(const HardwareStatus& s) {
  Json arms = Json::object();
  arms["left_port"] = s.master_arms.left_port;
  arms["right_port"] = s.master_arms.right_port;
  arms["left_connected"] = s.master_arms.left_connected;
  arms["right_connected"] = s.master_arms.right_connected;
  Json cameras = Json::array();
  for (const auto& c : s.cameras) {
    Json j = Json::object();
    j["id"] = c.id;
    j["name"] = c.name;
    j["detected"] = c.detected;
    j["path"] = c.path;
    cameras.push_back(std::move(j));
  }
  Json j = Json::object();
  j["pi_ip"] = s.pi_ip;
  j["pi_reachable"] = s.pi_reachable;
  j["zmq_port_5555_open"] = s.zmq_port_5555_open;
  j["zmq_port_5556_open"] = s.zmq_port_5556_open;
  j["master_arms"] = std::move(arms);
  j["cameras"] = std::move(cameras);
  j["permission_ok"] = s.permission_ok;
  j["permission_hint"] = nullptr;
  return j;
}

}  // namespace studio
