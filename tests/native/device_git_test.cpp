// Git queries and the checkout fetch against real repositories in a temp folder.
#include <gtest/gtest.h>

#include "common/child_process.hpp"
#include "device/git_fetch.hpp"
#include "device/git_status.hpp"
#include "device_fixture.hpp"

namespace studio::test {
namespace {

constexpr const char* kGit = "git -c user.name=Tester -c user.email=tester@example.invalid -c init.defaultBranch=main";

std::string git_out(const std::string& repo, const std::string& args) {
  ChildRun run = run_child("/bin/sh", {"-c", std::string(kGit) + " -C " + shell_quote(repo) + " " + args},
                           std::chrono::seconds(60));
  std::string out = run.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void commit(const std::string& repo, const std::string& message) {
  sh(std::string(kGit) + " -C " + shell_quote(repo) + " commit -q --allow-empty -m " + shell_quote(message));
}

// origin.git (bare) with two commits on main, and a clone of it.
class DeviceGit : public ::testing::Test {
 protected:
  void SetUp() override {
    origin = t / "origin.git";
    seed = t / "seed";
    checkout = t / "ws/lerobot_corvanthe";
    sh(std::string(kGit) + " init -q --bare " + shell_quote(origin));
    sh(std::string(kGit) + " clone -q " + shell_quote(origin) + " " + shell_quote(seed));
    commit(seed, "first");
    commit(seed, "second");
    sh(std::string(kGit) + " -C " + shell_quote(seed) + " push -q origin main");
    sh(std::string(kGit) + " clone -q " + shell_quote(origin) + " " + shell_quote(checkout));
  }

  // Moves origin 3 commits past the checkout and the checkout 2 past origin.
  void diverge() {
    for (const char* m : {"u1", "u2", "u3"}) commit(seed, m);
    sh(std::string(kGit) + " -C " + shell_quote(seed) + " push -q origin main");
    commit(checkout, "local one");
    commit(checkout, "local two: subject");
  }

  Json check(BridgeClient& bridge) {
    auto reply = bridge.call("cmd_check_software_env", {{"lerobotDir", checkout}, {"workspaceDir", t / "ws"}});
    EXPECT_TRUE(reply.ok) << reply.error;
    return reply.value;
  }

  std::vector<std::string> bridge_env() { return {"HOME=" + (t / "home")}; }
  std::vector<std::string> bridge_args() { return {"--config", write_config(t)}; }

  TempDir t;
  std::string origin, seed, checkout;
};

TEST_F(DeviceGit, AheadAndBehindAfterFetchThroughTheBridge) {
  diverge();
  BridgeClient bridge(bridge_env(), bridge_args(), t.str());
  const std::string head = git_out(checkout, "rev-parse --short HEAD");

  // Before a fetch the checkout only knows it is ahead.
  Json before = check(bridge);
  EXPECT_EQ(keys_of(before), (std::vector<std::string>{"git", "python", "is_all_ready"}));
  EXPECT_EQ(keys_of(before["git"]),
            (std::vector<std::string>{"git_installed", "git_version", "repo_exists", "repo_path", "current_branch",
                                      "current_commit", "commit_message", "is_up_to_date", "commits_behind",
                                      "commits_ahead", "has_local_changes", "remote_url", "status_message"}));
  EXPECT_EQ(before["git"]["is_up_to_date"], true);
  EXPECT_EQ(before["git"]["commits_ahead"], 2);
  EXPECT_EQ(before["git"]["status_message"], "本地领先远程 2 个提交 (" + head + ")");

  auto fetched = bridge.call("cmd_git_fetch_origin", {{"lerobotDir", checkout}});
  ASSERT_TRUE(fetched.ok) << fetched.error;
  EXPECT_TRUE(fetched.value.is_null());

  Json git = check(bridge)["git"];
  EXPECT_EQ(git["git_installed"], true);
  EXPECT_EQ(git["git_version"], git_out(t.str(), "--version"));
  EXPECT_EQ(git["repo_exists"], true);
  EXPECT_EQ(git["repo_path"], checkout);
  EXPECT_EQ(git["current_branch"], "main");
  EXPECT_EQ(git["current_commit"], head);
  EXPECT_EQ(git["commit_message"], "local two: subject");
  EXPECT_EQ(git["is_up_to_date"], false);
  EXPECT_EQ(git["commits_behind"], 3);
  EXPECT_EQ(git["commits_ahead"], 2);
  EXPECT_EQ(git["has_local_changes"], false);
  EXPECT_EQ(git["remote_url"], origin);
  EXPECT_EQ(git["status_message"], "发现更新：落后远程 3 个提交");

  // A fetch that brings nothing new answers the same.
  auto again = bridge.call("cmd_git_fetch_origin", {{"lerobotDir", checkout}});
  EXPECT_TRUE(again.ok && again.value.is_null());
}

TEST_F(DeviceGit, FetchErrors) {
  BridgeClient bridge(bridge_env(), bridge_args(), t / "ws");
  // Not given: the detected checkout (the current directory holds it).
  EXPECT_TRUE(bridge.call("cmd_git_fetch_origin").ok);
  auto missing = bridge.call("cmd_git_fetch_origin", {{"lerobotDir", t / "nothing"}});
  EXPECT_EQ(missing.error, "代码仓库目录尚未克隆");
  EXPECT_FALSE(bridge.call("cmd_git_fetch_origin", {{"lerobotDir", ""}}).ok);

  sh(std::string(kGit) + " -C " + shell_quote(checkout) + " remote remove origin");
  auto no_origin = bridge.call("cmd_git_fetch_origin", {{"lerobotDir", checkout}});
  ASSERT_FALSE(no_origin.ok);
  EXPECT_EQ(no_origin.error.rfind("git fetch 错误: fatal: 'origin' does not appear to be a git repository", 0), 0u)
      << no_origin.error;
  EXPECT_EQ(no_origin.error.back(), '\n');  // git's message is kept whole

  // Without git on PATH the start itself fails.
  BridgeClient no_git({"HOME=" + (t / "home"), "PATH=" + (t / "empty-bin")}, bridge_args(), t.str());
  EXPECT_EQ(no_git.call("cmd_git_fetch_origin", {{"lerobotDir", checkout}}).error,
            "执行 git fetch 失败: No such file or directory");
  Json status = no_git.call("cmd_check_software_env", {{"lerobotDir", checkout}}).value;
  Json expected_git = {{"git_installed", false},
                       {"git_version", "未检测到 Git 命令行工具"},
                       {"repo_exists", false},
                       {"repo_path", checkout},
                       {"current_branch", ""},
                       {"current_commit", ""},
                       {"commit_message", ""},
                       {"is_up_to_date", false},
                       {"commits_behind", 0},
                       {"commits_ahead", 0},
                       {"has_local_changes", false},
                       {"remote_url", kRepositoryUrl},
                       {"status_message", "系统未安装 Git，请先安装 Git 命令行工具"}};
  EXPECT_EQ(status["git"], expected_git);
  EXPECT_EQ(status["python"]["uv_version"], "未安装");  // uv and Python are still checked
  EXPECT_EQ(status["is_all_ready"], false);
}

TEST_F(DeviceGit, RepositoryShapes) {
  const std::string url = kRepositoryUrl;
  // Checkout folder without .git.
  GitStatus absent = check_git_status(t / "ws/none", url);
  EXPECT_TRUE(absent.git_installed);
  EXPECT_FALSE(absent.repo_exists);
  EXPECT_EQ(absent.remote_url, url);
  EXPECT_EQ(absent.status_message, "尚未克隆官方算法代码仓库 (lerobot_corvanthe)");

  // In step with the upstream.
  GitStatus clean = check_git_status(checkout, url);
  EXPECT_EQ(clean.status_message, "已是最新版本 (commit " + clean.current_commit + ")");
  EXPECT_TRUE(clean.is_up_to_date);
  EXPECT_FALSE(clean.has_local_changes);

  // Untracked files alone count as local changes.
  write_file(checkout + "/notes.txt", "x");
  EXPECT_TRUE(check_git_status(checkout, url).has_local_changes);

  // A linked worktree (".git" is a file) counts as present.
  const std::string worktree = t / "wt";
  sh(std::string(kGit) + " -C " + shell_quote(checkout) + " worktree add -q --detach " + shell_quote(worktree));
  ASSERT_TRUE(fs::is_regular_file(worktree + "/.git"));
  EXPECT_EQ(fetch_origin(worktree), std::nullopt);  // the fetch runs there too
  GitStatus linked = check_git_status(worktree, url);
  EXPECT_TRUE(linked.repo_exists);
  EXPECT_EQ(linked.remote_url, origin);
  // Detached head: no branch name, no upstream.
  EXPECT_EQ(linked.current_branch, "main");
  EXPECT_TRUE(linked.is_up_to_date);
  EXPECT_EQ(linked.status_message, "已是最新版本 (" + linked.current_commit + ")");

  // No upstream and no remote.
  const std::string lonely = t / "lonely";
  sh(std::string(kGit) + " init -q " + shell_quote(lonely));
  commit(lonely, "only");
  GitStatus one = check_git_status(lonely, url);
  EXPECT_EQ(one.current_commit, git_out(lonely, "rev-parse --short HEAD"));
  EXPECT_EQ(one.commit_message, "only");
  EXPECT_EQ(one.commits_behind, 0u);
  EXPECT_EQ(one.status_message, "已是最新版本 (" + one.current_commit + ")");
  EXPECT_EQ(one.remote_url, url);
}

// A ".git" that git cannot use, or a repository without a commit, is no
// checkout: reported as not cloned, with git's reason.
TEST_F(DeviceGit, CheckoutsGitDoesNotAccept) {
  const std::string outer = t / "outer";
  sh(std::string(kGit) + " init -q " + shell_quote(outer));
  commit(outer, "outer");
  const std::string nested = outer + "/lerobot_corvanthe";
  fs::create_directories(nested + "/.git");
  const std::string broken = t / "broken";
  write_file(broken + "/.git", "gitdir: " + (t / "nowhere") + "\n");
  const std::string empty = t / "empty";
  sh(std::string(kGit) + " init -q " + shell_quote(empty));
  struct Case {
    const char* name;
    std::string folder;
    std::string reason;  // what follows the not-cloned text
  };
  const Case cases[] = {
      {"empty .git inside another repository", nested, "git 仓库的顶层目录是 " + outer},
      {"broken .git file", broken, "fatal: not a git repository: " + (t / "nowhere")},
      {"repository without a commit", empty, "fatal: your current branch 'main' does not have any commits yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitStatus s = check_git_status(c.folder, kRepositoryUrl);
    EXPECT_TRUE(s.git_installed);
    EXPECT_FALSE(s.repo_exists);
    EXPECT_EQ(s.status_message, "尚未克隆官方算法代码仓库 (lerobot_corvanthe)：" + c.reason);
    EXPECT_EQ(s.current_commit, "");
    EXPECT_EQ(s.remote_url, kRepositoryUrl);
  }

  // A repository git refuses as someone else's (git's own switch for tests).
  BridgeClient bridge({"HOME=" + (t / "home"), "GIT_TEST_ASSUME_DIFFERENT_OWNER=1"}, bridge_args(), t.str());
  Json refused = check(bridge);
  EXPECT_EQ(refused["git"]["repo_exists"], false);
  EXPECT_EQ(refused["is_all_ready"], false);
  const std::string message = refused["git"]["status_message"];
  EXPECT_EQ(message.rfind(
                "尚未克隆官方算法代码仓库 (lerobot_corvanthe)：fatal: detected dubious ownership in repository at ", 0),
            0u)
      << message;
}

TEST_F(DeviceGit, RemoteAddressLosesItsUserInformation) {
  sh(std::string(kGit) + " -C " + shell_quote(checkout) +
     " remote set-url origin https://operator:ghp_s3cretT0ken@example.invalid/org/lerobot_corvanthe.git");
  BridgeClient bridge(bridge_env(), bridge_args(), t.str());
  Json status = check(bridge);
  EXPECT_EQ(status["git"]["remote_url"], "https://example.invalid/org/lerobot_corvanthe.git");
  EXPECT_EQ(status.dump().find("s3cret"), std::string::npos);
  EXPECT_EQ(status.dump().find("operator"), std::string::npos);

  const std::pair<const char*, const char*> addresses[] = {
      {"https://user:tok@host/a.git", "https://host/a.git"},
      {"https://tok@host:8443/a.git", "https://host:8443/a.git"},
      {"ssh://git@host/a.git", "ssh://host/a.git"},
      {"https://a:b@c@host/x@y.git", "https://host/x@y.git"},
      {"https://u:p@host", "https://host"},
      {"https://host/a@b.git", "https://host/a@b.git"},
      {"https://host?u=a@b", "https://host?u=a@b"},
      {"git@host:org/a.git", "git@host:org/a.git"},
      {"/srv/git/a.git", "/srv/git/a.git"},
  };
  for (const auto& [address, shown] : addresses) EXPECT_EQ(without_user_info(address), shown) << address;
}

TEST_F(DeviceGit, CommitCountsReadFromWhateverGitPrints) {
  // A git that answers the two counts itself and hands everything else on.
  const std::string bin = t / "bin";
  make_executable(bin + "/git", "#!/bin/sh\n"
                                "case \"$*\" in\n"
                                "  *'rev-list --count HEAD..@{u}') echo '+5'; exit 1;;\n"
                                "  *'rev-list --count @{u}..HEAD') echo 'many';;\n"
                                "  *) exec /usr/bin/git \"$@\";;\n"
                                "esac\n");
  BridgeClient bridge({"HOME=" + (t / "home"), "PATH=" + bin + ":/usr/bin:/bin"}, bridge_args(), t.str());
  Json git = check(bridge)["git"];
  EXPECT_EQ(git["commits_behind"], 5);  // exit code not looked at
  EXPECT_EQ(git["commits_ahead"], 0);
  EXPECT_EQ(git["status_message"], "发现更新：落后远程 5 个提交");
}

// Of each answer only the beginning is kept: an answer that goes on past it
// counts as none, and a git that floods its output neither blocks nor grows
// the core. The local-changes query needs only to know that something came.
TEST_F(DeviceGit, AnswersPastWhatIsKeptCountAsNone) {
  const std::string bin = t / "bin";
  make_executable(bin + "/git", "#!/bin/sh\n"
                                "spaces() { head -c 2097152 /dev/zero | tr '\\0' ' '; }\n"
                                "case \"$*\" in\n"
                                "  *'branch --show-current') printf feature; spaces;;\n"
                                "  *'rev-list --count HEAD..@{u}') printf 7; spaces;;\n"
                                "  *'status --porcelain') head -c 67108864 /dev/zero | tr '\\0' '?';;\n"
                                "  *) exec /usr/bin/git \"$@\";;\n"
                                "esac\n");
  BridgeClient bridge({"HOME=" + (t / "home"), "PATH=" + bin + ":/usr/bin:/bin"}, bridge_args(), t.str());
  Json git = check(bridge)["git"];
  EXPECT_EQ(git["current_branch"], "main");
  EXPECT_EQ(git["commits_behind"], 0);
  EXPECT_EQ(git["has_local_changes"], true);
  EXPECT_EQ(git["repo_exists"], true);
}

}  // namespace
}  // namespace studio::test
