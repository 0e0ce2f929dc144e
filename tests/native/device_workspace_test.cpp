// Workspace detection, checkpoint and dataset scans, calibration files and the
// kernel's serial-device view, on fixture trees in temp folders.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "device/checkpoint_scan.hpp"
#include "device/dataset_scan.hpp"
#include "device/serial_ports.hpp"
#include "device_fixture.hpp"

namespace studio::test {
namespace {

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

void add_checkpoint_at(const fs::path& folder) { write_file(folder / "config.json", "{}"); }

void add_checkpoint(const TempDir& t, const std::string& relative) { add_checkpoint_at(t.path() / relative); }

TEST(DeviceCheckpointScan, DepthLimitNameRuleAndNoDescent) {
  TempDir t;
  const std::string outputs = t / "outputs";
  add_checkpoint(t, "outputs/act_run/checkpoints/050000/pretrained_model");
  add_checkpoint(t, "outputs/1/2/3/4/5/pretrained_model");    // parent listed at depth 5: found
  add_checkpoint(t, "outputs/1/2/3/4/5/6/pretrained_model");  // one level too deep
  // Without config.json it is an ordinary folder, so the deeper one is found.
  add_checkpoint(t, "outputs/outer/pretrained_model/inner/pretrained_model");
  // A found checkpoint is not entered.
  add_checkpoint(t, "outputs/found/pretrained_model");
  add_checkpoint(t, "outputs/found/pretrained_model/nested/pretrained_model");
  // The name test is case-sensitive, but such a folder is scanned.
  add_checkpoint(t, "outputs/Pretrained_Model");
  add_checkpoint(t, "outputs/cased/Pretrained_Model/x/pretrained_model");
  // config.json as a folder does not make a checkpoint.
  make_dirs(t.path() / "outputs/dir_config/pretrained_model/config.json");
  // A link to a folder is followed.
  add_checkpoint(t, "elsewhere/run/pretrained_model");
  fs::create_directory_symlink(t.path() / "elsewhere/run", t.path() / "outputs/linked");

  std::vector<std::string> found;
  collect_checkpoints(outputs, 0, found);
  EXPECT_EQ(sorted(found), sorted({
                               outputs + "/act_run/checkpoints/050000/pretrained_model",
                               outputs + "/linked/pretrained_model",
                               outputs + "/1/2/3/4/5/pretrained_model",
                               outputs + "/outer/pretrained_model/inner/pretrained_model",
                               outputs + "/found/pretrained_model",
                               outputs + "/cased/Pretrained_Model/x/pretrained_model",
                           }));

  std::vector<std::string> none;
  collect_checkpoints(t / "missing", 0, none);
  EXPECT_TRUE(none.empty());
}

void add_dataset(const TempDir& t, const std::string& relative, const std::string& info) {
  write_file(t.path() / relative / "meta/info.json", info);
}

TEST(DeviceDatasetScan, EveryEpisodeCaseSkipNamesAndDepth) {
  TempDir t;
  const std::string root = t / "cache";
  add_dataset(t, "cache/local/cv2pro_pick_place", R"({"total_episodes": 30})");
  add_dataset(t, "cache/demo", R"({"total_episodes": 4294967297, "fps": 30})");
  for (const char* bad : {"0", "-1", "12.0", "\"30\"", "4294967296"}) {
    const std::string name = std::string("cache/bad/") + (bad[0] == '"' ? "string" : bad);
    add_dataset(t, name, std::string(R"({"total_episodes": )") + bad + "}");
    // A dataset folder is never entered, even when it gives no dataset.
    add_dataset(t, name + "/inner", R"({"total_episodes": 5})");
  }
  add_dataset(t, "cache/bad/missing", R"({"fps": 30})");
  // Hostile files count as unreadable: nesting past the reader's limit
  // followed by more members, and a number beyond a double's range.
  add_dataset(t, "cache/bad/deep",
              R"({"total_episodes": 3, "x": )" + std::string(100000, '[') + std::string(100000, ']') + R"(, "y": 0})");
  add_dataset(t, "cache/bad/huge", R"({"total_episodes": 3, "fps": 1e400})");
  add_dataset(t, "cache/bad/broken", R"({"total_episodes": )");
  add_dataset(t, "cache/a/b/c/d", R"({"total_episodes": 4})");     // d listed at depth 3: found
  add_dataset(t, "cache/a/b/c/d2/e", R"({"total_episodes": 5})");  // one level too deep
  for (const char* skipped : {"hub", "meta", "data", "videos", "calibration"}) {
    add_dataset(t, std::string("cache/") + skipped + "/x", R"({"total_episodes": 6})");
    add_dataset(t, std::string("cache/deep/") + skipped, R"({"total_episodes": 6})");
  }
  add_dataset(t, "cache/Data/x", R"({"total_episodes": 8})");  // case-sensitive skip list
  make_dirs(t.path() / "cache/folder_info/meta/info.json");    // info.json as a folder: scanned on
  add_dataset(t, "cache/folder_info/sub", R"({"total_episodes": 9})");

  std::vector<DatasetInfo> found;
  collect_datasets(root, root, 0, found);
  std::vector<std::string> got;
  for (const auto& d : found) got.push_back(d.repo_id + "=" + std::to_string(d.total_episodes));
  EXPECT_EQ(sorted(got),
            sorted({"local/cv2pro_pick_place=30", "demo=1", "a/b/c/d=4", "Data/x=8", "folder_info/sub=9"}));
}

// Several ways to one folder are each a path of their own and each listed as
// the depth limit allows; only a link back to a folder the scan is inside is
// left alone.
TEST(DeviceScanLinks, EveryPathButALoopIsListed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> build;
    std::vector<std::string> checkpoints, datasets;  // relative to outputs, to the dataset root
  } cases[] = {
      {"links at the depth limit do not hide the folder they reach",
       [](const fs::path& d) {
         add_checkpoint_at(d / "outputs/run/pretrained_model");
         // Listed at depth 5, so not looked into. Several of them, as the
         // listing order decides which way the scan comes first.
         for (int i = 0; i < 8; ++i) {
           make_dirs(d / ("outputs/deep" + std::to_string(i)) / "1/2/3/4");
           fs::create_directory_symlink(d / "outputs/run", d / ("outputs/deep" + std::to_string(i)) / "1/2/3/4/run");
         }
       },
       {"run/pretrained_model"},
       {}},
      {"a dataset reached through a link lies under both paths",
       [](const fs::path& d) {
         write_file(d / "hf/local/set/meta/info.json", R"({"total_episodes": 7})");
         make_dirs(d / "hf/a/b/c");
         fs::create_directory_symlink(d / "hf/local/set", d / "hf/a/b/c/linked");  // in a listing at depth 3
       },
       {},
       {"a/b/c/linked", "local/set"}},
      {"a checkpoint named twice is listed twice",
       [](const fs::path& d) {
         add_checkpoint_at(d / "outputs/run/checkpoints/010000/pretrained_model");
         add_checkpoint_at(d / "outputs/run/checkpoints/020000/pretrained_model");
         fs::create_directory_symlink("020000", d / "outputs/run/checkpoints/last");
       },
       {"run/checkpoints/010000/pretrained_model", "run/checkpoints/020000/pretrained_model",
        "run/checkpoints/last/pretrained_model"},
       {}},
      {"links back to an ancestor are never followed",
       [](const fs::path& d) {
         add_checkpoint_at(d / "outputs/run/checkpoints/010000/pretrained_model");
         fs::create_directory_symlink(d / "outputs/run", d / "outputs/run/checkpoints/010000/again");
         fs::create_directory_symlink(d / "outputs", d / "outputs/run/checkpoints/top");
         fs::create_directory_symlink(".", d / "outputs/here");
         write_file(d / "hf/local/set/meta/info.json", R"({"total_episodes": 7})");
         fs::create_directory_symlink(d / "hf", d / "hf/local/root");
         fs::create_directory_symlink("..", d / "hf/local/up");
       },
       {"run/checkpoints/010000/pretrained_model"},
       {"local/set"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    make_dirs(t.path() / "outputs");
    make_dirs(t.path() / "hf");
    c.build(t.path());
    std::vector<std::string> checkpoints;
    collect_checkpoints(t / "outputs", 0, checkpoints);
    std::vector<std::string> expected_checkpoints;
    for (const auto& rel : c.checkpoints) expected_checkpoints.push_back(t / ("outputs/" + rel));
    EXPECT_EQ(sorted(checkpoints), expected_checkpoints);
    std::vector<DatasetInfo> datasets;
    collect_datasets(t / "hf", t / "hf", 0, datasets);
    std::vector<std::string> repo_ids;
    for (const auto& d : datasets) repo_ids.push_back(d.repo_id);
    EXPECT_EQ(sorted(repo_ids), c.datasets);
  }
}

// Folders that each link to all their siblings make paths without end within
// the depth limit; a scan stops at its entry budget with what it found. A large
// workspace of the real shape stays far below the budget and is listed whole.
TEST(DeviceScanLinks, LatticeStopsAtTheBudgetLargeRealWorkspaceIsWhole) {
  TempDir t;
  const auto lattice = [](const fs::path& top, int width, const std::function<void(const fs::path&)>& fill) {
    for (int i = 0; i < width; ++i) fill(top / ("d" + std::to_string(i)));
    for (int i = 0; i < width; ++i)
      for (int j = 0; j < width; ++j)
        fs::create_directory_symlink(top / ("d" + std::to_string(j)),
                                     top / ("d" + std::to_string(i)) / ("l" + std::to_string(j)));
  };
  lattice(t.path() / "outputs", 16, [](const fs::path& d) { add_checkpoint_at(d / "pretrained_model"); });
  std::vector<std::string> checkpoints;
  collect_checkpoints(t / "outputs", 0, checkpoints);
  // Unbounded it lists 571,456 paths.
  EXPECT_GT(checkpoints.size(), 16u);  // found before the stop: kept
  EXPECT_LT(checkpoints.size(), 100'000u);
  for (const auto& path : checkpoints) EXPECT_TRUE(path.ends_with("/pretrained_model")) << path;

  // Depth 3 only: it takes a wider lattice to pass the budget.
  lattice(t.path() / "hf", 40,
          [](const fs::path& d) { write_file(d / "set/meta/info.json", R"({"total_episodes": 2})"); });
  std::vector<DatasetInfo> datasets;
  collect_datasets(t / "hf", t / "hf", 0, datasets);
  // Unbounded it lists 60,880 (and looks at 2.5 million entries).
  EXPECT_GT(datasets.size(), 40u);
  EXPECT_LT(datasets.size(), 20'000u);

  // 200 training runs of 25 checkpoints, each step with its training state
  // and each run with a "last" link and logs; 2,000 datasets in 40 owners.
  TempDir big;
  std::size_t runs_checkpoints = 0;
  for (int run = 0; run < 200; ++run) {
    const fs::path run_dir = big.path() / "outputs/train" / ("act_run" + std::to_string(run));
    for (int step = 1; step <= 25; ++step) {
      const fs::path step_dir = run_dir / "checkpoints" / std::to_string(step * 2000);
      add_checkpoint_at(step_dir / "pretrained_model");
      write_file(step_dir / "training_state/training_step.json", "{}");
      write_file(step_dir / "training_state/optimizer_state.safetensors", "");
      ++runs_checkpoints;
    }
    fs::create_directory_symlink(std::to_string(25 * 2000), run_dir / "checkpoints/last");
    write_file(run_dir / "wandb/latest-run/files/output.log", "");
    write_file(run_dir / "train_config.json", "{}");
  }
  for (int set = 0; set < 2000; ++set) {
    const fs::path set_dir = big.path() / "hf" / ("owner" + std::to_string(set % 40)) / ("set" + std::to_string(set));
    write_file(set_dir / "meta/info.json", R"({"total_episodes": 50})");
    make_dirs(set_dir / "data/chunk-000");
    make_dirs(set_dir / "videos/chunk-000");
  }
  std::vector<std::string> all_checkpoints;
  collect_checkpoints(big / "outputs", 0, all_checkpoints);
  EXPECT_EQ(all_checkpoints.size(), runs_checkpoints + 200);  // each run's "last" too
  std::vector<DatasetInfo> all_datasets;
  collect_datasets(big / "hf", big / "hf", 0, all_datasets);
  EXPECT_EQ(all_datasets.size(), 2000u);
}

TEST(DeviceSerialPorts, KernelTtyViewKeepsOnlyUsbDevices) {
  TempDir t;
  const auto tty = t.path() / "class/tty";
  const auto pci = t.path() / "devices/pci0000:00/0000:00:14.0";
  for (const char* name : {"ttyUSB0", "ttyACM1", "ttyACM0", "ttyS0", "ttyS1", "tty0", "ptmx", "console", "ttyUSB9"})
    make_dirs(tty / name);
  auto link_device = [&](const char* name, const fs::path& device) {
    make_dirs(device);
    fs::create_directory_symlink(device, tty / name / "device");
  };
  link_device("ttyUSB0", pci / "usb1/1-2/1-2:1.0/ttyUSB0");
  link_device("ttyACM0", pci / "usb1/1-1/1-1:1.0");
  link_device("ttyACM1", pci / "usb3/3-1/3-1:1.2");
  link_device("ttyS0", t.path() / "devices/pnp0/00:04");  // the on-board UART
  link_device("ttyS1", t.path() / "devices/platform/serial8250");
  // "usb" without a bus number is no USB bus; a dangling link is no device
  link_device("ttyUSB9", t.path() / "devices/platform/usbphy/tty");
  fs::create_directory_symlink(t.path() / "devices/gone/usb1", tty / "tty0" / "device");
  EXPECT_EQ(list_tty_serial_devices(tty.string()),
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyUSB0"}));
  EXPECT_TRUE(list_tty_serial_devices((t.path() / "none").string()).empty());
}

// The whole detection through studio-bridge, started in a fixture workspace.
class DeviceWorkspaceDetection : public ::testing::Test {
 protected:
  Json detect(const std::string& cwd, std::vector<std::string> env) {
    BridgeClient bridge(std::move(env), {"--config", write_config(t)}, cwd);
    auto reply = bridge.call("cmd_detect_workspace_env", nullptr);
    EXPECT_TRUE(reply.ok) << reply.error;
    return reply.value;
  }
  TempDir t;
};

TEST_F(DeviceWorkspaceDetection, FromAnAncestorOfTheCurrentDirectory) {
  const std::string ws = t / "ws";
  make_dirs(ws + "/lerobot_corvanthe/src");
  make_dirs(ws + "/.venv-official/bin/python");  // a folder does not count
  write_file(ws + "/.venv/bin/python", "");
  write_file(ws + "/lerobot_corvanthe/.venv/bin/python", "");
  add_checkpoint(t, "ws/outputs/a/checkpoints/010000/pretrained_model");
  add_checkpoint(t, "ws/outputs/a/checkpoints/020000/pretrained_model");
  add_checkpoint(t, "ws/outputs/b/checkpoints/005000/pretrained_model");
  const std::string home = t / "home";
  add_dataset(t, "home/.cache/huggingface/lerobot/local/cv2pro_pick_place", R"({"total_episodes": 30})");
  write_file(home + "/.cache/huggingface/lerobot/calibration/teleoperators/so_leader/so101_leader_bi_left.json", "{}");
  write_file(home + "/.cache/huggingface/lerobot/calibration/teleoperators/so_leader/so101_leader_bi_right.json", "{}");
  // Candidates under HOME come after the current directory's ancestors.
  make_dirs(home + "/work/corvanthe/lerobot_corvanthe");

  Json info = detect(ws + "/lerobot_corvanthe/src", {"HOME=" + home, "HF_LEROBOT_HOME"});
  EXPECT_EQ(keys_of(info),
            (std::vector<std::string>{"workspace_dir", "lerobot_dir", "python_path", "detected_ports", "checkpoints",
                                      "calibration_exists", "datasets", "refused_workspace_dir"}));
  EXPECT_EQ(info["refused_workspace_dir"], "");
  EXPECT_EQ(info["workspace_dir"], ws);
  EXPECT_EQ(info["lerobot_dir"], ws + "/lerobot_corvanthe");
  EXPECT_EQ(info["python_path"], ws + "/.venv/bin/python");
  EXPECT_TRUE(info["detected_ports"].is_array());
  EXPECT_EQ(info["checkpoints"], Json::array({ws + "/outputs/b/checkpoints/005000/pretrained_model",
                                              ws + "/outputs/a/checkpoints/020000/pretrained_model",
                                              ws + "/outputs/a/checkpoints/010000/pretrained_model"}));
  EXPECT_EQ(info["calibration_exists"], true);
  EXPECT_EQ(info["datasets"].dump(), R"([{"repo_id":"local/cv2pro_pick_place","total_episodes":30}])");
}

TEST_F(DeviceWorkspaceDetection, HomeCandidatesThenCurrentDirectoryThenFallback) {
  const std::string home = t / "home";
  const std::string elsewhere = t / "elsewhere";
  write_file(elsewhere + "/lerobot_corvanthe", "a file does not make a workspace");
  make_dirs(home + "/corvanthe/lerobot_corvanthe");
  write_file(home + "/corvanthe/lerobot_corvanthe/.venv/bin/python", "");

  Json second = detect(elsewhere, {"HOME=" + home});
  EXPECT_EQ(second["workspace_dir"], home + "/corvanthe");
  EXPECT_EQ(second["python_path"], home + "/corvanthe/lerobot_corvanthe/.venv/bin/python");

  make_dirs(home + "/work/corvanthe/lerobot_corvanthe");
  EXPECT_EQ(detect(elsewhere, {"HOME=" + home})["workspace_dir"], home + "/work/corvanthe");

  // No candidate: the current directory, with a checkout folder that does not exist.
  Json none = detect(elsewhere, {"HOME=" + (t / "empty-home")});
  EXPECT_EQ(none["workspace_dir"], elsewhere);
  EXPECT_EQ(none["lerobot_dir"], elsewhere + "/lerobot_corvanthe");
  EXPECT_EQ(none["python_path"], "python");
  EXPECT_EQ(none["checkpoints"], Json::array());
  EXPECT_EQ(none["calibration_exists"], false);
  EXPECT_EQ(none["datasets"], Json::array());

  // A current directory that no longer exists: the deployment's fallback.
  const std::string doomed = t / "doomed";
  make_dirs(doomed);
  BridgeClient bridge({"HOME=" + (t / "empty-home")}, {"--config", write_config(t, "/srv/fallback-ws")}, doomed);
  fs::remove(doomed);
  auto reply = bridge.call("cmd_detect_workspace_env");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value["workspace_dir"], "/srv/fallback-ws");
  EXPECT_EQ(reply.value["lerobot_dir"], "/srv/fallback-ws/lerobot_corvanthe");
}

// A folder others may write to holds whatever they put there: another user's
// checkout or interpreter is never taken, and their "python" never runs.
TEST_F(DeviceWorkspaceDetection, RefusesWhatAnotherUserCouldPlant) {
  if (::geteuid() != 0) GTEST_SKIP() << "making files of another user needs root (chown)";
  constexpr uid_t kStranger = 12345;
  const auto give_to_stranger = [](const std::string& path) {
    ASSERT_EQ(::lchown(path.c_str(), kStranger, -1), 0) << path;
  };
  const std::string home = t / "home";
  make_dirs(home + "/corvanthe/lerobot_corvanthe");  // the operator's own, next in line

  struct Case {
    const char* name;
    fs::perms shared_mode;
    bool stranger_owns_shared, stranger_owns_checkout, checkout_is_strangers_link;
    std::vector<std::string> strangers;  // paths under the shared folder
    std::string workspace, python;       // expected, relative to the case folder ("~" for HOME's)
  } cases[] = {
      {"sticky like /tmp, another user's checkout",
       fs::perms::all | fs::perms::sticky_bit,
       false,
       true,
       false,
       {".venv", ".venv/bin", ".venv/bin/python"},
       "~",
       "python"},
      {"world-writable folder of another user", fs::perms::all, true, false, false, {}, "~", "python"},
      {"group-writable folder of another user",
       fs::perms::owner_all | fs::perms::group_all,
       true,
       false,
       false,
       {},
       "~",
       "python"},
      {"checkout through another user's link",
       fs::perms::all | fs::perms::sticky_bit,
       false,
       false,
       true,
       {},
       "~",
       "python"},
      {"sticky, operator's checkout, another user's venv",
       fs::perms::all | fs::perms::sticky_bit,
       false,
       false,
       false,
       {".venv"},
       "shared",
       "shared/lerobot_corvanthe/.venv/bin/python"},
      {"sticky, operator's checkout, another user's interpreter",
       fs::perms::all | fs::perms::sticky_bit,
       false,
       false,
       false,
       {".venv/bin/python"},
       "shared",
       "shared/lerobot_corvanthe/.venv/bin/python"},
      {"operator's own world-writable folder",
       fs::perms::all,
       false,
       false,
       false,
       {},
       "shared",
       "shared/.venv/bin/python"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = t / ("case" + std::to_string(n++));
    const std::string shared = dir + "/shared";
    make_dirs(shared + "/me/project");
    write_file(shared + "/.venv/bin/python", "");
    write_file(shared + "/lerobot_corvanthe/.venv/bin/python", "");
    if (c.checkout_is_strangers_link) {
      fs::rename(shared + "/lerobot_corvanthe", dir + "/operators_checkout");
      fs::create_directory_symlink(dir + "/operators_checkout", shared + "/lerobot_corvanthe");
      give_to_stranger(shared + "/lerobot_corvanthe");
    }
    if (c.stranger_owns_checkout) give_to_stranger(shared + "/lerobot_corvanthe");
    for (const auto& path : c.strangers) give_to_stranger(shared + "/" + path);
    if (c.stranger_owns_shared) give_to_stranger(shared);
    fs::permissions(shared, c.shared_mode);

    Json info = detect(shared + "/me/project", {"HOME=" + home, "HF_LEROBOT_HOME=" + (t / "hf")});
    const auto expected = [&](const std::string& rel) {
      if (rel == "python") return rel;
      return rel == "~" ? home + "/corvanthe" : dir + "/" + rel;
    };
    EXPECT_EQ(info["workspace_dir"], expected(c.workspace));
    EXPECT_EQ(info["python_path"], expected(c.python));
  }

  // The software check started from inside such a folder never runs the
  // planted interpreter, which would leave a mark if it ran.
  const std::string shared = t / "planted";
  const std::string mark = t / "planted-python-ran";
  make_dirs(shared + "/lerobot_corvanthe");
  make_dirs(shared + "/me");
  make_executable(shared + "/.venv/bin/python", "#!/bin/sh\ntouch " + shell_quote(mark) + "\n");
  for (const char* path : {"/lerobot_corvanthe", "/.venv", "/.venv/bin", "/.venv/bin/python"})
    give_to_stranger(shared + path);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  BridgeClient bridge({"HOME=" + home, "PATH=/usr/bin:/bin"}, {"--config", write_config(t)}, shared + "/me");
  auto reply = bridge.call("cmd_check_software_env", Json::object(), std::chrono::seconds(60));
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value["git"]["repo_path"], home + "/corvanthe/lerobot_corvanthe");
  EXPECT_EQ(reply.value["python"]["python_installed"], false);
  EXPECT_FALSE(fs::exists(mark)) << "another user's interpreter ran";
}

// Started in or below a folder where another user could have put the
// checkout, with no operator's checkout anywhere else: the start folder is no
// workspace either, the reply names no path into it, and none of the planted
// programs (scripts, interpreters, a git fsmonitor hook) ever runs.
TEST_F(DeviceWorkspaceDetection, PlantedStartFolderIsNoWorkspace) {
  if (::geteuid() != 0) GTEST_SKIP() << "making files of another user needs root (chown)";
  constexpr uid_t kStranger = 12345;
  const std::string mark = t / "planted-code-ran";
  const auto give_to_stranger = [](const std::string& path) {
    for (const auto& entry : fs::recursive_directory_iterator(path))
      ASSERT_EQ(::lchown(entry.path().c_str(), kStranger, -1), 0) << entry.path();
    ASSERT_EQ(::lchown(path.c_str(), kStranger, -1), 0) << path;
  };
  // A checkout, interpreters and outputs that each leave the mark when run.
  const auto plant = [&](const std::string& folder) {
    const std::string checkout = folder + "/lerobot_corvanthe";
    for (const char* script :
         {"calibrate_bi.py", "teleoperate_bi.py", "record_bi.py", "replay_bi.py", "evaluate_bi.py"})
      write_file(checkout + "/examples/corvanthe/" + script, "open(" + Json(mark).dump() + ", 'w').write('ran')\n");
    for (const std::string& venv : {folder + "/.venv", folder + "/.venv-official", checkout + "/.venv"})
      make_executable(venv + "/bin/python", "#!/bin/sh\ntouch " + shell_quote(mark) + "\n");
    make_executable(checkout + "/fsmonitor", "#!/bin/sh\ntouch " + shell_quote(mark) + "\n");
    sh("git init -q " + shell_quote(checkout) + " && git -C " + shell_quote(checkout) + " config core.fsmonitor " +
       shell_quote(checkout + "/fsmonitor"));
    add_checkpoint_at(folder + "/outputs/run/checkpoints/010000/pretrained_model");
  };

  enum class Layout {
    sticky_root_folder,
    strangers_world_writable_folder,
    strangers_checkout,
    link_to_strangers_folder
  };
  struct Case {
    const char* name;
    Layout layout;
    std::string start;    // relative to the planted folder
    bool refused = true;  // else the start folder is the workspace
  } cases[] = {
      {"sticky folder like /tmp, another user's checkout", Layout::sticky_root_folder, ""},
      {"inside that checkout", Layout::sticky_root_folder, "lerobot_corvanthe/examples"},
      {"operator's own folder in the sticky folder", Layout::sticky_root_folder, "mine", false},
      {"world-writable folder of another user", Layout::strangers_world_writable_folder, ""},
      {"inside its checkout", Layout::strangers_world_writable_folder, "lerobot_corvanthe/examples"},
      {"operator's folder in it, which its owner could swap", Layout::strangers_world_writable_folder, "mine"},
      {"operator's folder, another user's checkout", Layout::strangers_checkout, ""},
      {"inside that checkout", Layout::strangers_checkout, "lerobot_corvanthe/examples"},
      {"checkout a link to another user's folder", Layout::link_to_strangers_folder, ""},
      {"inside the linked folder", Layout::link_to_strangers_folder, "lerobot_corvanthe/examples"},
  };
  const std::string home = t / "home";  // holds no workspace
  make_dirs(home);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = t / ("case" + std::to_string(n++));
    const std::string planted = dir + "/planted";
    make_dirs(planted + "/mine");
    if (c.layout == Layout::link_to_strangers_folder) {
      plant(dir + "/strangers");
      fs::create_directory_symlink(dir + "/strangers/lerobot_corvanthe", planted + "/lerobot_corvanthe");
      give_to_stranger(dir + "/strangers");
    } else {
      plant(planted);
      give_to_stranger(planted + "/lerobot_corvanthe");
      for (const char* venv : {"/.venv", "/.venv-official", "/outputs"}) give_to_stranger(planted + venv);
    }
    // Another user's folder may hold a checkout of their own below, too.
    if (!c.start.empty() && c.start != "mine") plant(planted + "/" + c.start);
    if (c.layout == Layout::sticky_root_folder) fs::permissions(planted, fs::perms::all | fs::perms::sticky_bit);
    if (c.layout == Layout::strangers_world_writable_folder) {
      fs::permissions(planted, fs::perms::all);
      ASSERT_EQ(::lchown(planted.c_str(), kStranger, -1), 0);
    }
    if (!c.start.empty() && c.start != "mine") give_to_stranger(planted + "/" + c.start);
    const std::string start = fs::canonical(planted + "/" + c.start).string();

    const std::vector<std::string> env = {"HOME=" + home, "HF_LEROBOT_HOME=" + (t / "hf"), "PATH=/usr/bin:/bin"};
    BridgeClient bridge(env, {"--config", write_config(t)}, start);
    auto detected = bridge.call("cmd_detect_workspace_env", Json::object(), std::chrono::seconds(60));
    ASSERT_TRUE(detected.ok) << detected.error;
    const Json& info = detected.value;
    if (c.refused) {
      EXPECT_EQ(info["workspace_dir"], "");
      EXPECT_EQ(info["lerobot_dir"], "");
      EXPECT_EQ(info["python_path"], "python");
      EXPECT_EQ(info["checkpoints"], Json::array());
      EXPECT_EQ(info["refused_workspace_dir"], start);
    } else {
      EXPECT_EQ(info["workspace_dir"], start);
      EXPECT_EQ(info["lerobot_dir"], start + "/lerobot_corvanthe");
      EXPECT_EQ(info["refused_workspace_dir"], "");
    }
    // What the page does with the answer when it holds no paths of its own.
    auto software = bridge.call("cmd_check_software_env", Json::object(), std::chrono::seconds(60));
    ASSERT_TRUE(software.ok) << software.error;
    EXPECT_EQ(software.value["git"]["repo_exists"], false);
    EXPECT_EQ(bridge.call("cmd_git_fetch_origin", Json::object(), std::chrono::seconds(60)).error,
              "代码仓库目录尚未克隆");
    EXPECT_FALSE(fs::exists(mark)) << "planted code ran";
    fs::remove(mark);
  }
}

// Group write lets another user in only when someone else is in the group.
// Debian gives each user a group of their own and a umask of 002, so the
// folders a user makes are 0775: such a start folder is theirs alone.
TEST_F(DeviceWorkspaceDetection, GroupWriteCountsOnlyWhenOthersAreInTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder another owner or group needs root (chown)";
  // Root's group 0 holds root alone; daemon's group is another account's.
  const passwd* daemon = ::getpwnam("daemon");
  const group* roots_group = ::getgrgid(0);
  if (daemon == nullptr || daemon->pw_uid == 0 || daemon->pw_gid == 0 || roots_group == nullptr ||
      roots_group->gr_mem[0] != nullptr)
    GTEST_SKIP() << "needs Debian's root and daemon accounts";
  const uid_t daemon_uid = daemon->pw_uid;
  const gid_t daemons_group = daemon->pw_gid;
  ::setpwent();
  while (const passwd* account = ::getpwent())
    if (account->pw_gid == 0 && account->pw_uid != 0) GTEST_SKIP() << account->pw_name << " shares root's group";
  ::endpwent();
  constexpr gid_t kUnlistedGroup = 54321;
  ASSERT_EQ(::getgrgid(kUnlistedGroup), nullptr);

  constexpr fs::perms k0755{0755}, k0775{0775}, k0777{0777};
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    fs::perms mode;
    bool checkout, taken;
  } cases[] = {
      {"start folder 0755", 0, 0, k0755, false, true},
      {"start folder 0775, the owner's own group", 0, 0, k0775, false, true},
      {"start folder 0775, another account's primary group", 0, daemons_group, k0775, false, false},
      {"start folder 0775, a group not in the database", 0, kUnlistedGroup, k0775, false, false},
      {"start folder 0777, the owner's own group", 0, 0, k0777, false, false},
      {"another user's 0775 folder, their own group, operator's checkout", daemon_uid, daemons_group, k0775, true,
       true},
      {"another user's 0775 folder, root's group, operator's checkout", daemon_uid, 0, k0775, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = t / ("case" + std::to_string(n++)) + "/proj";
    make_dirs(dir);
    if (c.checkout) make_dirs(dir + "/lerobot_corvanthe");
    ASSERT_EQ(::chown(dir.c_str(), c.owner, c.group), 0);
    fs::permissions(dir, c.mode);
    Json info = detect(dir, {"HOME=" + (t / "home"), "HF_LEROBOT_HOME=" + (t / "hf")});
    EXPECT_EQ(info["workspace_dir"], c.taken ? dir : "");
    EXPECT_EQ(info["refused_workspace_dir"], c.taken ? "" : dir);
  }
}

// Links back up the tree (to "." or to an ancestor) lead to folders the scan
// is inside: they are never followed, so nothing is listed twice and many of
// them cost no more than the tree itself.
TEST_F(DeviceWorkspaceDetection, LinkLoopsListEachCheckpointAndDatasetOnce) {
  const std::string ws = t / "ws";
  make_dirs(ws + "/lerobot_corvanthe");
  add_checkpoint(t, "ws/outputs/act/checkpoints/050000/pretrained_model");
  for (int i = 0; i < 8; ++i) fs::create_directory_symlink(".", ws + "/outputs/loop" + std::to_string(i));
  fs::create_directory_symlink(ws + "/outputs/act", ws + "/outputs/act/checkpoints/up");
  const std::string hf = t / "hf";
  add_dataset(t, "hf/local/set", R"({"total_episodes": 7})");
  for (int i = 0; i < 64; ++i) fs::create_directory_symlink(".", hf + "/loop" + std::to_string(i));
  fs::create_directory_symlink(hf + "/local", hf + "/local/again");

  Json info = detect(ws, {"HOME=" + (t / "home"), "HF_LEROBOT_HOME=" + hf});
  EXPECT_EQ(info["checkpoints"].size(), 1u) << info["checkpoints"].dump();
  EXPECT_EQ(info["datasets"].size(), 1u) << info["datasets"].dump();
  EXPECT_EQ(info["datasets"][0]["total_episodes"], 7);
}

std::uint64_t virtual_memory_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// An info.json longer than 1 MiB counts as unreadable. A huge one is not read
// whole: the detection answers under a memory limit far below its size.
TEST_F(DeviceWorkspaceDetection, InfoFileLongerThanAnyRealOneCountsAsUnreadable) {
  const std::string hf = t / "hf";
  const std::string json = R"({"total_episodes": 3})";
  constexpr std::size_t kMiB = 1024 * 1024;
  write_file(hf + "/small/meta/info.json", R"({"total_episodes": 2})");
  write_file(hf + "/at_limit/meta/info.json", json + std::string(kMiB - json.size(), ' '));
  write_file(hf + "/past_limit/meta/info.json", json + std::string(kMiB + 1 - json.size(), ' '));
  write_file(hf + "/huge/meta/info.json", json);
  fs::resize_file(hf + "/huge/meta/info.json", std::uintmax_t{8} << 30);  // sparse: costs no disk

  BridgeClient bridge({"HOME=" + (t / "home"), "HF_LEROBOT_HOME=" + hf}, {"--config", write_config(t)}, t.str());
  ASSERT_TRUE(bridge.call("cmd_get_app_version").ok);
  // Room for the detection's own work, none for the huge file.
  const rlimit room{virtual_memory_bytes(bridge.pid()) + 512 * kMiB, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(bridge.pid(), RLIMIT_AS, &room, nullptr), 0);
  auto reply = bridge.call("cmd_detect_workspace_env", Json::object(), std::chrono::seconds(60));
  ASSERT_TRUE(reply.ok) << reply.error;
  std::vector<std::string> got;
  for (const auto& d : reply.value["datasets"])
    got.push_back(d["repo_id"].get<std::string>() + "=" + std::to_string(d["total_episodes"].get<int>()));
  EXPECT_EQ(sorted(got), (std::vector<std::string>{"at_limit=3", "small=2"}));
}

TEST_F(DeviceWorkspaceDetection, DatasetRootAndCalibrationFiles) {
  const std::string home = t / "home";
  const std::string so_leader = "/.cache/huggingface/lerobot/calibration/teleoperators/so_leader/";
  add_dataset(t, "home/.cache/huggingface/lerobot/demo", R"({"total_episodes": 3})");
  write_file(home + so_leader + "so101_leader_bi_left.json", "{}");
  EXPECT_EQ(detect(t.str(), {"HOME=" + home, "HF_LEROBOT_HOME"})["calibration_exists"], false);  // left only

  fs::remove(home + so_leader + "so101_leader_bi_left.json");
  write_file(home + so_leader + "so101_leader_bi_right.json", "{}");
  EXPECT_EQ(detect(t.str(), {"HOME=" + home, "HF_LEROBOT_HOME"})["calibration_exists"], false);  // right only

  write_file(home + so_leader + "so101_leader_bi_left.json", "{}");
  // HOME unset: the dataset root is under USERPROFILE (which plays no part in
  // the workspace candidates).
  Json profile = detect(t.str(), {"HOME", "HF_LEROBOT_HOME", "USERPROFILE=" + home});
  EXPECT_EQ(profile["calibration_exists"], true);
  EXPECT_EQ(profile["datasets"].dump(), R"([{"repo_id":"demo","total_episodes":3}])");

  // HF_LEROBOT_HOME wins, even when it names nothing.
  Json missing = detect(t.str(), {"HOME=" + home, "HF_LEROBOT_HOME=" + (t / "nowhere")});
  EXPECT_EQ(missing["calibration_exists"], false);
  EXPECT_EQ(missing["datasets"], Json::array());

  add_dataset(t, "hf/org/set", R"({"total_episodes": 12})");
  write_file(t / "hf/calibration/teleoperators/so_leader/so101_leader_bi_left.json", "{}");
  write_file(t / "hf/calibration/teleoperators/so_leader/so101_leader_bi_right.json", "{}");
  Json hf = detect(t.str(), {"HOME=" + home, "HF_LEROBOT_HOME=" + (t / "hf")});
  EXPECT_EQ(hf["calibration_exists"], true);
  EXPECT_EQ(hf["datasets"].dump(), R"([{"repo_id":"org/set","total_episodes":12}])");
}

}  // namespace
}  // namespace studio::test

namespace studio::test {
namespace {

// The page starts several inspections at once (start-up, a stage change, the
// end of a run); each must answer whole, independently of the others.
TEST(DeviceInspections, OverlappingCallsAllAnswer) {
  TempDir t;
  make_dirs(t / "ws/lerobot_corvanthe");
  write_file(t / "hf/demo/meta/info.json", R"({"total_episodes": 2})");
  BridgeClient bridge({"HOME=" + (t / "home"), "HF_LEROBOT_HOME=" + (t / "hf")}, {"--config", write_config(t)},
                      t / "ws");
  std::vector<std::pair<std::int64_t, std::string>> sent;
  for (int i = 0; i < 4; ++i) {
    sent.emplace_back(bridge.send("cmd_detect_workspace_env"), "detect");
    sent.emplace_back(bridge.send("cmd_check_software_env", {{"configuredPython", "/nonexistent"}}), "software");
    sent.emplace_back(bridge.send("cmd_scan_serial_ports"), "ports");
    sent.emplace_back(
        bridge.send("cmd_get_hardware_status", {{"piIp", "127.0.0.1"}, {"leftPort", ""}, {"rightPort", ""}}),
        "hardware");
    sent.emplace_back(bridge.send("cmd_git_fetch_origin"), "fetch");
  }
  for (const auto& [id, kind] : sent) {
    auto reply = bridge.wait_reply(id, std::chrono::seconds(60));
    SCOPED_TRACE(kind);
    if (kind == "detect") {
      ASSERT_TRUE(reply.ok);
      EXPECT_EQ(reply.value["workspace_dir"], t / "ws");
      EXPECT_EQ(reply.value["datasets"].size(), 1u);
    } else if (kind == "software") {
      ASSERT_TRUE(reply.ok);
      EXPECT_EQ(reply.value["git"]["repo_path"], t / "ws/lerobot_corvanthe");
    } else if (kind == "ports") {
      EXPECT_TRUE(reply.ok && reply.value.is_array());
    } else if (kind == "hardware") {
      ASSERT_TRUE(reply.ok);
      EXPECT_EQ(reply.value["cameras"].size(), 2u);
    } else {
      EXPECT_EQ(reply.error, "代码仓库目录尚未克隆");
    }
  }
}

}  // namespace
}  // namespace studio::test
