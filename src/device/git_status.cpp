#include "device/git_status.hpp"


#include "common/child_process.hpp"
#include "common/utf8.hpp"
#include "device/path_text.hpp"

namespace studio {
namespace {

std::string trimmed_text(const std::string& bytes) {
  return std::string(trim_unicode_whitespace(decode_utf8_lossy(bytes)));
}

std::vector<std::string> git_args(const std::string& checkout, const std::vector<std::string>& query) {
  std::vector<std::string> args = {"-C", path_text(checkout)};
  args.insert(args.end(), query.begin(), query.end());
  return args;
}

}  // namespace

std::optional<std::string> run_git_query(const std::string& checkout, const std::vector<std::string>& query) {
  ChildRun run = run_child("git", git_args(checkout, query));
  if (!run.succeeded()) return std::nullopt;
  std::string text = trimmed_text(run.out);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t count_commits(const std::string& checkout, const std::string& range) {
  // The exit code is not looked at: only the printed number counts.
  ChildRun run = run_child("git", git_args(checkout, {"rev-list", "--count", range}));
  if (!run.started()) return 0;
  return parse_u32(trimmed_text(run.out)).value_or(0);
}

GitStatus check_git_status(const std::string& checkout, const std::string& default_remote) {
  GitStatus s;
  s.repo_path = path_text(checkout);
  s.remote_url = default_remote;

  ChildRun version = run_child("git", {"--version"});
  if (!version.succeeded()) {
    s.git_version = "未检测到 Git 命令行工具";
    s.status_message = "系统未安装 Git，请先安装 Git 命令行工具";
    return s;
  }
  s.git_installed = true;
  s.git_version = trimmed_text(version.out);

  // A linked worktree's ".git" is a file; any entry of that name counts.
  if (!has_attributes(join_path(checkout, ".git"))) {
    s.status_message = "尚未克隆官方算法代码仓库 (lerobot_corvanthe)";
    return s;
  }

  s.current_branch = run_git_query(checkout, {"branch", "--show-current"}).value_or("main");
  s.current_commit = run_git_query(checkout, {"rev-parse", "--short", "HEAD"}).value_or("");
  s.commit_message = run_git_query(checkout, {"log", "-1", "--pretty=%s"}).value_or("");
  s.remote_url = run_git_query(checkout, {"remote", "get-url", "origin"}).value_or(default_remote);
  ChildRun porcelain = run_child("git", git_args(checkout, {"status", "--porcelain"}));
  s.has_local_changes = porcelain.started() && !porcelain.out.empty();
  const bool has_upstream = run_git_query(checkout, {"rev-parse", "--abbrev-ref", "@{u}"}).has_value();

  if (!has_upstream) {
    s.is_up_to_date = true;
    s.status_message =
        s.current_commit.empty() ? "代码仓库已就绪" : "已是最新版本 (" + s.current_commit + ")";
  } else {
    const std::uint32_t behind = count_commits(checkout, "HEAD..@{u}");
    const std::uint32_t ahead = count_commits(checkout, "@{u}..HEAD");
    s.commits_ahead = ahead;
    if (behind > 0) {
      s.is_up_to_date = false;
      s.commits_behind = behind;
      s.status_message = "发现更新：落后远程 " + std::to_string(behind) + " 个提交";
    } else if (ahead > 0) {
      s.is_up_to_date = true;
      s.status_message = "本地领先远程 " + std::to_string(ahead) + " 个提交 (" + s.current_commit + ")";
    } else {
      s.is_up_to_date = true;
      s.status_message = "已是最新版本 (commit " + s.current_commit + ")";
    }
  }
  s.repo_exists = true;
  return s;
}

Json to_json(const GitStatus& s) {
  Json j = Json::object();
  j["git_installed"] = s.git_installed;
  j["git_version"] = s.git_version;
  j["repo_exists"] = s.repo_exists;
  j["repo_path"] = s.repo_path;
  j["current_branch"] = s.current_branch;
  j["current_commit"] = s.current_commit;
  j["commit_message"] = s.commit_message;
  j["is_up_to_date"] = s.is_up_to_date;
  j["commits_behind"] = s.commits_behind;
  j["commits_ahead"] = s.commits_ahead;
  j["has_local_changes"] = s.has_local_changes;
  j["remote_url"] = s.remote_url;
  j["status_message"] = s.status_message;
  return j;
}

}  // namespace studio
