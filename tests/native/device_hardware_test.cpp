// Robot-host probes against TCP listeners on loopback, and the hardware status
// record through studio-bridge.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <tuple>

#include "device/hardware_status.hpp"
#include "device/robot_host_probe.hpp"
#include "device_fixture.hpp"

namespace studio::test {
namespace {

class Listener {
 public:
  // Listens on `address` (IPv4 or IPv6 literal) and `port` (0: any free one).
  Listener(const std::string& address, std::uint16_t port, int backlog = 16) {
    const bool v6 = address.find(':') != std::string::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
      len = sizeof *a;
    }
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0 && ::listen(fd_, backlog) == 0;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~Listener() { ::close(fd_); }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

  // Accepts one connection and returns how many bytes it carried before closing.
  long bytes_of_next_connection() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return -1;
    char buf[64];
    long total = 0;
    for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) total += n;
    ::close(c);
    return total;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

// A loopback address of our own, so parallel tests never share ports 5555/5556/22.
std::string private_loopback() {
  std::random_device rd;
  std::uniform_int_distribution<int> d(1, 254);
  return "127." + std::to_string(d(rd)) + "." + std::to_string(d(rd)) + "." + std::to_string(d(rd));
}

TEST(DeviceRobotHostProbe, OpenClosedNamesAndIpv6) {
  Listener open("127.0.0.1", 0);
  ASSERT_TRUE(open.ok());
  EXPECT_TRUE(probe_tcp_port("127.0.0.1", open.port()));
  EXPECT_EQ(open.bytes_of_next_connection(), 0);  // closed at once, nothing sent
  EXPECT_TRUE(probe_tcp_port(" \t127.0.0.1\u3000", open.port()));
  // A host name is never looked up, even one that would resolve to the listener.
  EXPECT_FALSE(probe_tcp_port("localhost", open.port()));
  EXPECT_FALSE(probe_tcp_port("", open.port()));

  std::uint16_t closed_port;
  {
    Listener gone("127.0.0.1", 0);
    closed_port = gone.port();
  }
  EXPECT_FALSE(probe_tcp_port("127.0.0.1", closed_port));

  Listener v6("::1", 0);
  if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_TRUE(probe_tcp_port("[::1]", v6.port()));
  EXPECT_FALSE(probe_tcp_port("::1", v6.port()));  // without brackets
}

TEST(DeviceRobotHostProbe, SilentHostEndsAtTheTimeOut) {
  // A listener whose accept queue is full drops further SYNs, like a host
  // that does not answer.
  const std::string host = private_loopback();
  Listener full(host, 0, 0);
  ASSERT_TRUE(full.ok());
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(full.port());
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  usleep(50000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe_tcp_port(host, full.port()));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(340));
  EXPECT_LT(took, std::chrono::seconds(10));
  for (int fd : fillers) ::close(fd);
}

TEST(DeviceHardwareStatus, ArmPortRules) {
  TempDir t;
  const std::string device = t / "ttyFAKE0";
  write_file(device, "");
  const std::vector<std::string> scanned = {"COM3", "COM4"};
  EXPECT_TRUE(arm_port_present("COM3", scanned));
  EXPECT_FALSE(arm_port_present("COM5", scanned));
  EXPECT_TRUE(arm_port_present(device, scanned));  // not scanned, but present on disk
  EXPECT_FALSE(arm_port_present("", scanned));
  EXPECT_FALSE(arm_port_present(t / "missing", scanned));
}

TEST(DeviceHardwareStatus, ThroughTheBridge) {
  TempDir t;
  const std::string device = t / "ttyFAKE0";
  write_file(device, "");
  const std::string host = private_loopback();
  Listener zmq_video(host, 5556);
  ASSERT_TRUE(zmq_video.ok());
  BridgeClient bridge;

  auto reply = bridge.call("cmd_get_hardware_status",
                           {{"piIp", " " + host + " "}, {"leftPort", " " + device}, {"rightPort", device + "\t"}});
  ASSERT_TRUE(reply.ok) << reply.error;
  const Json& s = reply.value;
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"pi_ip", "pi_reachable", "zmq_port_5555_open", "zmq_port_5556_open",
                                                  "master_arms", "cameras", "permission_ok", "permission_hint"}));
  EXPECT_EQ(s["pi_ip"], " " + host + " ");
  EXPECT_EQ(s["pi_reachable"], true);  // one ZMQ port is enough
  EXPECT_EQ(s["zmq_port_5555_open"], false);
  EXPECT_EQ(s["zmq_port_5556_open"], true);
  EXPECT_EQ(s["master_arms"].dump(), Json({{"left_port", " " + device},
                                           {"right_port", device + "\t"},
                                           {"left_connected", true},
                                           {"right_connected", false}})  // same port as the left one
                                         .dump());
  EXPECT_EQ(s["cameras"].dump(),
            R"J([{"id":"forward","name":"前视/顶部全局相机 (Forward / Top Camera)","detected":true,)J"
            R"J("path":"Pi ZMQ:5556 (/dev/cv_camera_forward)"},{"id":"wrist_right",)J"
            R"J("name":"机械臂腕部第一视角相机 (Wrist Camera)","detected":true,)J"
            R"J("path":"Pi ZMQ:5556 (/dev/cv_camera_wrist_right)"}])J");
  EXPECT_EQ(s["permission_ok"], true);
  EXPECT_TRUE(s["permission_hint"].is_null());

  for (const std::string& silent : {private_loopback(), std::string("robot.local"), std::string("")}) {
    auto none = bridge.call("cmd_get_hardware_status", {{"piIp", silent}, {"leftPort", ""}, {"rightPort", device}});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.value["pi_reachable"], false) << silent;
    EXPECT_EQ(none.value["zmq_port_5556_open"], false);
    EXPECT_EQ(none.value["cameras"][0]["path"], "Pi ZMQ:5556 / Local Camera 0");
    EXPECT_EQ(none.value["cameras"][1]["path"], "Pi ZMQ:5556 / Local Camera 1");
    EXPECT_EQ(none.value["cameras"][1]["detected"], true);
    EXPECT_EQ(none.value["master_arms"]["left_connected"], false);
    EXPECT_EQ(none.value["master_arms"]["right_connected"], true);
  }

  // Port 22 alone also makes the host reachable (binding it needs privileges).
  const std::string ssh_host = private_loopback();
  Listener ssh(ssh_host, 22);
  if (ssh.ok()) {
    auto only_ssh = bridge.call("cmd_get_hardware_status", {{"piIp", ssh_host}, {"leftPort", ""}, {"rightPort", ""}});
    EXPECT_EQ(only_ssh.value["pi_reachable"], true);
    EXPECT_EQ(only_ssh.value["zmq_port_5555_open"], false);
  }

  auto missing = bridge.call("cmd_get_hardware_status", {{"piIp", host}, {"leftPort", "COM3"}});
  EXPECT_FALSE(missing.ok);
}

// The serial permission is the truth for the user the program runs as: the
// bridge runs as an unprivileged user with and without the serial group and
// answers about port files that user may or may not open.
TEST(DeviceSerialPermission, AnswersForTheUserItRunsAs) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the bridge as another user needs root (setpriv)";
  const group* dialout_entry = ::getgrnam("dialout");
  if (dialout_entry == nullptr) GTEST_SKIP() << "no dialout group here";
  const std::string dialout = std::to_string(dialout_entry->gr_gid);
  TempDir t;
  fs::permissions(t.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  const auto port = [&](const std::string& name, fs::perms mode, const std::string& group = "0") {
    write_file(t / name, "");
    fs::permissions(t / name, mode);
    EXPECT_EQ(::chown((t / name).c_str(), 0, static_cast<gid_t>(std::stoul(group))), 0);
    return t / name;
  };
  const std::string root_only = port("ttyROOT", fs::perms::owner_read | fs::perms::owner_write);
  const std::string group_port =
      port("ttyGROUP", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write,
           dialout);
  const std::string open_port = port("ttyOPEN", fs::perms::all);
  const std::string config = write_config(t);

  struct Case {
    const char* name;
    std::vector<std::string> identity;  // setpriv options; none: root as the tests run
    bool in_group;
    std::vector<std::tuple<std::string, std::string, bool>> ports;  // left, right, permission_ok
  } cases[] = {
      {"nobody, no groups",
       {"--reuid=65534", "--regid=65534", "--clear-groups"},
       false,
       {{root_only, open_port, false},
        {open_port, t / "ttyMISSING", true},  // a port that is not there says nothing
        {"COM3", "", true},
        {"", group_port, false}}},
      {"nobody in the serial group",
       {"--reuid=65534", "--regid=65534", "--groups=" + dialout},
       true,
       {{group_port, open_port, true}, {open_port, root_only, false}}},
      {"nobody whose own group is the serial group",
       {"--reuid=65534", "--regid=" + dialout, "--clear-groups"},
       true,
       {{" " + group_port, "", true}, {root_only, "", false}}},
      {"root", {}, true, {{root_only, group_port, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.identity;
    if (!args.empty()) args.push_back(STUDIO_BRIDGE_PATH);
    args.insert(args.end(), {"--config", config});
    BridgeClient bridge({"HOME=" + t.str()}, args, t.str(), false, c.identity.empty() ? "" : "/usr/bin/setpriv");
    auto system = bridge.call("cmd_get_system_info");
    ASSERT_TRUE(system.ok) << system.error;
    EXPECT_EQ(system.value["in_dialout_group"], c.in_group);
    for (const auto& [left, right, ok] : c.ports) {
      auto status = bridge.call("cmd_get_hardware_status", {{"piIp", ""}, {"leftPort", left}, {"rightPort", right}});
      ASSERT_TRUE(status.ok) << status.error;
      EXPECT_EQ(status.value["permission_ok"], ok) << left << " / " << right;
      EXPECT_TRUE(status.value["permission_hint"].is_null());
    }
  }
}

// The kernel's tty view laid out in a temp folder: USB ports under a USB bus,
// the on-board UART elsewhere.
void add_tty(const fs::path& root, const std::string& name, const std::string& device) {
  const auto device_dir = root / "devices" / device;
  make_dirs(device_dir);
  make_dirs(root / "class/tty" / name);
  fs::create_directory_symlink(device_dir, root / "class/tty" / name / "device");
}

TEST(DeviceSerialPortScan, ListsOnlyUsbPortsThroughTheBridge) {
  TempDir t;
  add_tty(t.path(), "ttyS0", "pnp0/00:04");
  add_tty(t.path(), "ttyUSB1", "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB1");
  add_tty(t.path(), "ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0");
  BridgeClient bridge({"CORVANTHE_STUDIO_TEST_TTY_DIR=" + (t.path() / "class/tty").string()});

  auto reply = bridge.call("cmd_scan_serial_ports");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, Json::parse(R"(["/dev/ttyUSB0", "/dev/ttyUSB1"])"));

  // The arms' check counts a scanned port as connected.
  auto status = bridge.call("cmd_get_hardware_status",
                            {{"piIp", "127.0.0.1"}, {"leftPort", "/dev/ttyUSB0"}, {"rightPort", "/dev/ttyUSB1"}});
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.value["master_arms"]["left_connected"], true);
  EXPECT_EQ(status.value["master_arms"]["right_connected"], true);

  // Ports come and go between scans: nothing is cached.
  fs::remove_all(t.path() / "class/tty/ttyUSB0");
  EXPECT_EQ(bridge.call("cmd_scan_serial_ports").value, Json::parse(R"(["/dev/ttyUSB1"])"));
}

}  // namespace
}  // namespace studio::test
