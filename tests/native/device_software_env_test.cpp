// The software environment check with fake uv and interpreters on a temp PATH,
// and the probe script itself on the machine's Python with stand-in modules.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/child_process.hpp"
#include "common/utf8.hpp"
#include "device/probe_answer.hpp"
#include "device/python_probe_script.hpp"
#include "device_fixture.hpp"

namespace studio::test {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Puts the canned-answer program at `path`, answering `out` (and `exit_code`).
void canned(const std::string& path, const std::string& out, int exit_code = 0, const std::string& err = "") {
  make_executable(path, read_file(fixture_path("canned_program.sh")));
  write_file(path + ".stdout", out);
  if (!err.empty()) write_file(path + ".stderr", err);
  write_file(path + ".exit", std::to_string(exit_code));
}

// The answer of a probe that told `reply` in its opening line and finished.
std::string whole_answer(const std::string& reply) { return "{\"steps\":1," + reply.substr(1) + "\n{\"done\":true}\n"; }

// A stand-in interpreter whose probe answers `answer` on its answer channel.
void canned_python(const std::string& path, const std::string& answer, int exit_code = 0, const std::string& out = "") {
  canned(path, out, exit_code);
  write_file(path + ".answer", answer);
}

const std::string kAllPackages =
    R"([{"name":"lerobot","display_name":"LeRobot 算法核心","installed":true,"version":"0.1.0"},)"
    R"({"name":"pyzmq","display_name":"PyZMQ 机器人通信","installed":true,"version":"26.2.0"},)"
    R"({"name":"feetech-servo-sdk","display_name":"Feetech 舵机驱动","installed":true,"version":"已安装"},)"
    R"({"name":"opencv-python","display_name":"OpenCV 视觉处理","installed":true,"version":"4.10.0"}])";

class DeviceSoftwareEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(t / "ws/lerobot_corvanthe");
    make_dirs(t / "home");
    make_dirs(t / "bin");
  }

  Json check(const Json& args, std::vector<std::string> env = {}, const std::string& cwd = {}) {
    env.push_back("HOME=" + (t / "home"));
    env.push_back("PATH=" + (t / "bin") + ":/usr/bin:/bin");
    env.push_back("PYTHONDONTWRITEBYTECODE=1");
    BridgeClient bridge(std::move(env), {"--config", write_config(t)}, cwd.empty() ? t / "ws" : cwd);
    // Longer than any child's test time limit, so a check that runs into one still answers.
    auto reply = bridge.call("cmd_check_software_env", args, std::chrono::seconds(60));
    EXPECT_TRUE(reply.ok) << reply.error;
    return reply.value;
  }

  Json python_part(const std::string& answer, int exit_code = 0, const std::string& out = "") {
    canned_python(t / "py/python", answer, exit_code, out);
    return check({{"configuredPython", t / "py/python"}})["python"];
  }

  TempDir t;
};

TEST_F(DeviceSoftwareEnv, ProbeRepliesBecomeStatus) {
  const std::string broken = "Python 解释器异常，请点击「一键配置算法环境」重新生成";
  struct Case {
    const char* name;
    std::string answer;
    int exit_code;
    std::string out;  // printed on standard output besides the answer
    bool ready;
    std::string device, message;
  } cases[] = {
      {"ready",
       whole_answer(
           R"J({"version":"3.10.14","torch":"2.3.1","device":"CUDA (RTX)","cuda":true,"mps":false,"packages":)J" +
           kAllPackages + "}"),
       0, "", true, "CUDA (RTX)", "已就绪 (Python 3.10.14 · CUDA (RTX) · PyTorch 2.3.1)"},
      {"missing packages",
       whole_answer(R"({"version":"3.11.4","torch":"2.3.1","device":"CPU","cuda":false,"mps":false,"packages":[)"
                    R"({"name":"lerobot","display_name":"LeRobot 算法核心","installed":true,"version":"0.1.0"},)"
                    R"({"name":"pyzmq","display_name":"PyZMQ 机器人通信","installed":false,"version":null},)"
                    R"({"name":"opencv-python","display_name":"OpenCV 视觉处理","installed":false,"version":null}]})"),
       0, "", false, "CPU", "缺少核心依赖 [PyZMQ 机器人通信, OpenCV 视觉处理]，请点击下方「一键配置算法环境」"},
      {"no torch",
       whole_answer(
           R"({"version":"3.12.1","torch":null,"device":"未安装 PyTorch","cuda":false,"mps":false,"packages":)" +
           kAllPackages + "}"),
       0, "", false, "未安装 PyTorch", "PyTorch 尚未安装，请点击下方「一键配置算法环境」"},
      {"old python is still ready",
       whole_answer(R"({"version":"3.9.18","torch":"2.0.0","device":"CPU","packages":[]})"), 0, "", true, "CPU",
       "已就绪 (Python 3.9.18 · CPU · PyTorch 2.0.0)"},
      {"wrong types take defaults",
       whole_answer(R"({"version":3,"torch":"1.0","device":5,"cuda":"yes","packages":"x"})"), 0, "", true, "CPU",
       "已就绪 (Python  · CPU · PyTorch 1.0)"},
      // Step findings replace the opening's "not installed".
      {"findings after the opening",
       R"({"version":"3.10.1","torch":null,"device":"未安装 PyTorch","cuda":false,"mps":false,"steps":2,"packages":[)"
       R"({"name":"pyzmq","display_name":"PyZMQ 机器人通信","installed":false,"version":null}]})"
       "\n"
       R"({"step":0,"torch":"2.3.1","device":"CPU","cuda":false,"mps":false})"
       "\n"
       R"({"step":1,"package":{"name":"pyzmq","display_name":"PyZMQ 机器人通信","installed":true,"version":"26"}})"
       "\n"
       R"({"done":true})"
       "\n",
       0, "", true, "CPU", "已就绪 (Python 3.10.1 · CPU · PyTorch 2.3.1)"},
      // Only the answer channel counts: what the packages print and how the
      // interpreter ends do not spoil a whole answer.
      {"printed besides the answer", whole_answer(R"({"version":"3.10.1","torch":"2.3.1"})"), 0,
       "UserWarning: something\n\xEF\xBB\xBF{\"version\":", true, "CPU",
       "已就绪 (Python 3.10.1 · CPU · PyTorch 2.3.1)"},
      {"whole answer, exit code not 0", whole_answer(R"({"version":"3.10.1","torch":"2.3.1"})"), 2, "", true, "CPU",
       "已就绪 (Python 3.10.1 · CPU · PyTorch 2.3.1)"},
      // The interpreter never got as far as the probe.
      {"crash", "", 1, "", false, "未知", broken},
      {"reply on standard output only", "", 0, R"({"version":"3.10.1","torch":"2.3.1"})", false, "未知", broken},
      {"opening without steps", std::string(R"({"version":"3.10.1","torch":"2.3.1"})") + "\n{\"done\":true}\n", 0, "",
       false, "未知", broken},
      {"opening cut off", R"({"version":"3.10.1","torch":"2.3.1","steps":1)", 0, "", false, "未知", broken},
      // Hostile answers fail the probe instead of bringing the core down.
      {"nested past the limit",
       whole_answer(R"({"version":"3.10.1","x":)" + std::string(100000, '[') + std::string(100000, ']') +
                    R"(,"torch":"2.3.1"})"),
       0, "", false, "未知", broken},
      {"number out of range", whole_answer(R"({"version":"3.10.1","torch":"2.3.1","x":1e400})"), 0, "", false, "未知",
       broken},
      // An answer that goes on past what is kept is no answer, whatever its beginning.
      {"answer past what is kept",
       whole_answer(R"({"version":"3.10.1","torch":"2.3.1"})") + std::string(kKeptChildOutputBytes, ' '), 0, "", false,
       "未知", broken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json py = python_part(c.answer, c.exit_code, c.out);
    EXPECT_EQ(py["python_installed"], true);
    EXPECT_EQ(py["python_path"], t / "py/python");
    EXPECT_EQ(py["is_ready"], c.ready);
    EXPECT_EQ(py["compute_device"], c.device);
    EXPECT_EQ(py["status_message"], c.message);
  }

  Json ready = python_part(
      whole_answer(R"J({"version":"3.13.0","torch":"2.5","device":"Apple Silicon (MPS)","cuda":false,"mps":true,)J"
                   R"("packages":[{"name":"pyzmq","display_name":"PyZMQ 机器人通信","installed":true}]})"));
  EXPECT_EQ(keys_of(ready), (std::vector<std::string>{"uv_installed", "uv_version", "uv_path", "python_installed",
                                                      "python_path", "python_version", "is_version_supported",
                                                      "torch_installed", "torch_version", "compute_device", "has_cuda",
                                                      "has_mps", "packages", "is_ready", "status_message"}));
  EXPECT_EQ(ready["is_version_supported"], true);
  EXPECT_EQ(ready["has_mps"], true);
  EXPECT_EQ(ready["packages"].dump(),
            R"([{"name":"pyzmq","display_name":"PyZMQ 机器人通信","installed":true,"version":null}])");

  // The interpreter gets "-c" and the probe script as two arguments.
  EXPECT_EQ(read_file(t / "py/python.args"), std::string("-c\n") + PYTHON_PROBE_SCRIPT + "\n");

  Json crash = python_part("", 1);
  EXPECT_EQ(crash["python_version"], "");
  EXPECT_EQ(crash["torch_installed"], false);
  EXPECT_EQ(crash["packages"], Json::array());

  for (const char* version : {"3.10.14", "3.13", "3.9.18", "3.1", "3.14.0"}) {
    Json v = python_part(whole_answer(std::string(R"({"version":")") + version + "\"}"));
    EXPECT_EQ(v["is_version_supported"], std::string(version).starts_with("3.1") && std::string(version).size() >= 4 &&
                                             std::string(version) != "3.14.0")
        << version;
  }
}

TEST_F(DeviceSoftwareEnv, InterpreterCandidatesInOrder) {
  const std::string ws = t / "ws";
  const std::string reply = whole_answer(R"({"version":"3.11.0"})");
  // A python on PATH must never be taken for the bare name.
  canned_python(t / "bin/python", whole_answer(R"({"version":"9.9-from-path"})"));

  Json none = check(Json::object());
  EXPECT_EQ(none["python"]["python_installed"], false);
  EXPECT_EQ(none["python"]["compute_device"], "无");
  EXPECT_EQ(none["python"]["status_message"], "未找到 Python 运行环境，点击下方按钮一键初始化");

  canned_python(ws + "/python", whole_answer(R"({"version":"3.10.0-cwd"})"));
  Json bare = check({{"configuredPython", "python"}});
  EXPECT_EQ(bare["python"]["python_path"], "python");
  EXPECT_EQ(bare["python"]["python_version"], "3.10.0-cwd");

  canned_python(ws + "/lerobot_corvanthe/.venv/bin/python", reply);
  EXPECT_EQ(check(Json::object())["python"]["python_path"], ws + "/lerobot_corvanthe/.venv/bin/python");
  canned_python(ws + "/.venv/bin/python", reply);
  EXPECT_EQ(check(Json::object())["python"]["python_path"], ws + "/.venv/bin/python");
  make_dirs(ws + "/.venv-official/bin/python");  // a folder is skipped
  EXPECT_EQ(check({{"configuredPython", t / "missing/python"}})["python"]["python_path"], ws + "/.venv/bin/python");

  // The given workspace and checkout replace the detected ones.
  canned_python(t / "other/.venv-official/bin/python", reply);
  EXPECT_EQ(check({{"workspaceDir", t / "other"}, {"configuredPython", nullptr}})["python"]["python_path"],
            t / "other/.venv-official/bin/python");
}

TEST_F(DeviceSoftwareEnv, UvCandidatesInOrder) {
  Json none = check(Json::object())["python"];
  EXPECT_EQ(none["uv_installed"], false);
  EXPECT_EQ(none["uv_version"], "未安装");
  EXPECT_EQ(none["uv_path"], "");

  canned(t / "home/.cargo/bin/uv", "uv 0.4.0\n");
  EXPECT_EQ(check(Json::object())["python"]["uv_path"], t / "home/.cargo/bin/uv");
  canned(t / "home/.local/bin/uv", "  uv 0.5.1 (abc 2024-10-01)\n");
  Json local = check(Json::object())["python"];
  EXPECT_EQ(local["uv_path"], t / "home/.local/bin/uv");
  EXPECT_EQ(local["uv_version"], "uv 0.5.1 (abc 2024-10-01)");

  canned(t / "bin/uv", "uv 0.4.18\n", 1);  // answers but fails: not this one
  EXPECT_EQ(check(Json::object())["python"]["uv_path"], t / "home/.local/bin/uv");
  canned(t / "bin/uv", "uv 0.4.18\n");
  Json on_path = check(Json::object())["python"];
  EXPECT_EQ(on_path["uv_path"], "uv");
  EXPECT_EQ(on_path["uv_installed"], true);
  EXPECT_EQ(read_file(t / "bin/uv.args"), "--version\n");
}

TEST_F(DeviceSoftwareEnv, AllReadyNeedsGitCheckoutAndPython) {
  canned_python(t / "ws/.venv/bin/python",
                whole_answer(R"({"version":"3.12.0","torch":"2.3.1","device":"CPU","packages":)" + kAllPackages + "}"));
  EXPECT_EQ(check(Json::object())["is_all_ready"], false);  // no checkout
  const std::string checkout = shell_quote(t / "ws/lerobot_corvanthe");
  sh("git init -q " + checkout);
  EXPECT_EQ(check(Json::object())["is_all_ready"], false);  // a repository without a commit is no checkout
  sh("git -C " + checkout + " -c user.name=T -c user.email=t@example.invalid commit -q --allow-empty -m first");
  Json ready = check(Json::object());
  EXPECT_EQ(ready["git"]["repo_exists"], true);
  EXPECT_EQ(ready["python"]["is_ready"], true);
  EXPECT_EQ(ready["is_all_ready"], true);
}

// An import that ends the interpreter (sys.exit, or another exception that is
// no Exception) marks that package as not installed; the probe goes on and
// the check reports on the interpreter instead of calling it broken.
TEST_F(DeviceSoftwareEnv, ImportThatEndsTheInterpreterIsAMissingPackage) {
  ChildRun which = run_child("/bin/sh", {"-c", "command -v python3"}, std::chrono::seconds(60));
  if (!which.succeeded()) GTEST_SKIP() << "no python3 here";
  const std::string python3(trim_unicode_whitespace(which.out));
  Json py = check({{"configuredPython", python3}}, {"PYTHONPATH=" + fixture_path("fake_modules/exiting")})["python"];
  EXPECT_EQ(py["python_path"], python3);
  EXPECT_NE(py["python_version"], "");
  EXPECT_EQ(py["torch_installed"], false);
  EXPECT_EQ(py["compute_device"], "未安装 PyTorch");
  EXPECT_EQ(py["status_message"], "PyTorch 尚未安装，请点击下方「一键配置算法环境」");
  EXPECT_EQ(py["packages"].dump(),
            R"([{"name":"lerobot","display_name":"LeRobot 算法核心","installed":false,"version":null},)"
            R"({"name":"pyzmq","display_name":"PyZMQ 机器人通信","installed":false,"version":null},)"
            R"({"name":"feetech-servo-sdk","display_name":"Feetech 舵机驱动","installed":true,"version":"1.0.0"},)"
            R"({"name":"opencv-python","display_name":"OpenCV 视觉处理","installed":false,"version":null}])");
}

// Stand-in packages that misbehave the ways real ones do, each in turn among
// well-behaved ones, on this machine's Python through the whole check. A
// package that ends the process counts as not installed and the others are
// still reported; what packages print, at import or at exit, a thread or a
// process they leave running, or the programs they start, changes nothing;
// and the check answers at once.
TEST_F(DeviceSoftwareEnv, MisbehavingPackagesSpoilOnlyThemselves) {
  ChildRun which = run_child("/bin/sh", {"-c", "command -v python3"}, std::chrono::seconds(60));
  if (!which.succeeded()) GTEST_SKIP() << "no python3 here";
  const std::string python3(trim_unicode_whitespace(which.out));
  const std::string torch = "__version__ = '2.3.1'\n"
                            "class cuda:\n"
                            "    is_available = staticmethod(lambda: False)\n"
                            "class backends:\n"
                            "    pass\n";
  const std::string fine = "__version__ = '1.0'\n";
  const std::string chatty = "import os\nprint('banner: loading ' * 10)\nos.write(1, b'C-level banner\\n')\n" + fine;
  // Starts one program that writes junk to each descriptor it inherits and
  // one that keeps them open.
  const std::string scribbling = R"PY(import subprocess, sys
scribble = "import os\nfor fd in range(3, 1024):\n    try:\n        os.write(fd, b'junk\\n')\n    except OSError:\n        pass\n"
subprocess.run([sys.executable, "-c", scribble], close_fds=False)
subprocess.Popen(["sleep", "40"], close_fds=False)
)PY";
  struct Case {
    const char* name;
    std::string torch;   // PyTorch stand-in
    std::string zmq;     // the second core package's stand-in
    bool zmq_installed;  // what the check must say of it
  } cases[] = {
      {"prints a banner on import", torch, chatty, true},
      {"floods standard output on import", torch,
       "import os, sys\nsys.stdout.write('x' * (64 << 20))\nos.write(1, b'y' * (64 << 20))\n" + fine, true},
      {"prints at exit", torch, "import atexit\natexit.register(lambda: print('goodbye ' * 100))\n" + fine, true},
      {"closes standard output", torch, "import os\nos.close(1)\n" + fine, true},
      {"ends the process on import", torch, "import os\nos._exit(0)\n", false},
      {"kills the process on import", torch, "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n", false},
      {"leaves a thread running", torch,
       "import threading, time\nthreading.Thread(target=lambda: time.sleep(3600)).start()\n" + fine, true},
      {"PyTorch ends the process on import", "import os\nos._exit(3)\n", fine, true},
      // Its stderr stays open after the interpreter has ended.
      {"leaves a process behind", torch, "import os\nos.system('sleep 40 &')\n" + fine, true},
      // What a package hands the programs it starts, they may write to: the
      // answer channel must not be among it.
      {"starts programs that use every descriptor they inherit", torch, scribbling + fine, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir modules;
    write_file(modules / "torch/__init__.py", c.torch);
    write_file(modules / "lerobot/__init__.py", fine);
    write_file(modules / "zmq/__init__.py", c.zmq);
    // After the misbehaving one: prints, so a closed standard output would show.
    write_file(modules / "scservo_sdk/__init__.py", chatty);
    write_file(modules / "cv2/__init__.py", fine);
    const auto started = std::chrono::steady_clock::now();
    Json py = check({{"configuredPython", python3}},
                    {"PYTHONPATH=" + modules.str(), "CORVANTHE_STUDIO_TEST_CHILD_TIME_LIMIT_MS=30000"})["python"];
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_NE(py["python_version"], "");
    const bool torch_fine = c.torch == torch;
    EXPECT_EQ(py["torch_installed"], torch_fine);
    EXPECT_EQ(py["compute_device"], torch_fine ? "CPU" : "未安装 PyTorch");
    const Json installed = Json::parse(R"({"installed":true,"version":"1.0"})");
    const Json missing = Json::parse(R"({"installed":false,"version":null})");
    EXPECT_EQ(py["packages"].size(), 4u) << py["status_message"];
    for (std::size_t i = 0; i < py["packages"].size() && i < 4; ++i) {
      const Json& p = py["packages"][i];
      const bool expected = i == 1 ? c.zmq_installed : true;
      EXPECT_EQ(Json({{"installed", p["installed"]}, {"version", p["version"]}}), expected ? installed : missing)
          << p["name"];
    }
    if (torch_fine && c.zmq_installed)
      EXPECT_EQ(py["status_message"],
                "已就绪 (Python " + py["python_version"].get<std::string>() + " · CPU · PyTorch 2.3.1)");
    else if (torch_fine)
      EXPECT_EQ(py["status_message"], "缺少核心依赖 [PyZMQ 机器人通信]，请点击下方「一键配置算法环境」");
    else EXPECT_EQ(py["status_message"], "PyTorch 尚未安装，请点击下方「一键配置算法环境」");
  }
}

// The probe script on this machine's Python, with stand-in modules: the reply
// its one run told on its answer channel.
Json probe_with(const std::string& modules) {
  const std::string prefix = "PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=" + shell_quote(modules) + " ";
  ChildRun run = run_child_with_answer_channel(
      "/bin/sh", {"-c", prefix + "exec python3 -c \"$0\"", PYTHON_PROBE_SCRIPT}, std::chrono::seconds(120));
  EXPECT_TRUE(run.succeeded()) << run.err;
  EXPECT_EQ(run.out, "");
  ProbeFindings findings;
  EXPECT_TRUE(read_probe_answer(run.answer, findings)) << run.answer;
  EXPECT_TRUE(findings.finished()) << run.answer;
  EXPECT_EQ(findings.steps, 5);
  return findings.reply;
}

TEST(DeviceProbeScript, ReportsTorchDeviceAndPackages) {
  if (!run_child("python3", {"--version"}, std::chrono::seconds(60)).succeeded()) GTEST_SKIP() << "no python3 here";
  Json cuda = probe_with(fixture_path("fake_modules/cuda"));
  EXPECT_EQ(keys_of(cuda), (std::vector<std::string>{"version", "torch", "device", "cuda", "mps", "packages"}));
  EXPECT_EQ(
      cuda["version"],
      run_child("python3", {"-c", "import sys; print(sys.version.split()[0], end='')"}, std::chrono::seconds(60)).out);
  EXPECT_EQ(cuda["torch"], "2.3.1+cu121");
  EXPECT_EQ(cuda["device"], "CUDA (NVIDIA GeForce RTX 4090)");
  EXPECT_EQ(cuda["cuda"], true);
  EXPECT_EQ(cuda["mps"], false);
  EXPECT_EQ(cuda["packages"].dump(),
            R"([{"name":"lerobot","display_name":"LeRobot 算法核心","installed":false,"version":null},)"
            R"({"name":"pyzmq","display_name":"PyZMQ 机器人通信","installed":true,"version":"26.2.0"},)"
            R"({"name":"feetech-servo-sdk","display_name":"Feetech 舵机驱动","installed":true,"version":"已安装"},)"
            R"({"name":"opencv-python","display_name":"OpenCV 视觉处理","installed":false,"version":null}])");

  Json mps = probe_with(fixture_path("fake_modules/mps"));
  EXPECT_EQ(mps["device"], "Apple Silicon (MPS)");
  EXPECT_EQ(mps["mps"], true);
  EXPECT_EQ(mps["cuda"], false);

  Json broken = probe_with(fixture_path("fake_modules/broken"));
  EXPECT_TRUE(broken["torch"].is_null());
  EXPECT_EQ(broken["device"], "未安装 PyTorch");

  Json plain = probe_with(fixture_path("fake_modules/none"));
  EXPECT_TRUE(plain["torch"].is_null());
  EXPECT_EQ(plain["device"], "未安装 PyTorch");
}

}  // namespace
}  // namespace studio::test
