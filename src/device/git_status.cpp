/*
 * Builds the GitStatus the page shows by running git as a time-limited child and reading its
 * trimmed output. check_git_status goes in a fixed order: git's version, the .git entry,
 * checkout_problem, then branch, commit, message, remote, local changes and upstream. Each of the
 * first four stages returns at once when it fails, leaving later fields at their defaults. All
 * later queries share one timed_out flag, and any time-out replaces the final message because the
 * gathered fields may be incomplete.
 */
#include "device/git_status.hpp"

#include <filesystem>
#include <system_error>

#include "common/child_process.hpp"
#include "common/utf8.hpp"
#include "device/inspection_time_limits.hpp"
#include "device/path_text.hpp"

namespace studio {
namespace {

// Decodes lossily as UTF-8 and then drops surrounding Unicode whitespace, so git's trailing line
// feed never reaches a field.
std::string trimmed_text(const std::string& bytes) {
  return std::string(trim_unicode_whitespace(decode_utf8_lossy(bytes)));
}

// The -C pair goes first so every query runs in the checkout, whatever the process's current
// directory; e.g. {"status"} becomes {"-C", <path>, "status"}.
std::vector<std::string> git_args(const std::string& checkout, const std::vector<std::string>& query) {
  std::vector<std::string> args = {"-C", path_text(checkout)};
  args.insert(args.end(), query.begin(), query.end());
  return args;
}

constexpr const char* kNotCloned = "尚未克隆官方算法代码仓库 (lerobot_corvanthe)";

// The first line of what git printed on standard error: its own reason.
std::string git_reason(const ChildRun& run) {
  const std::string text = trimmed_text(run.err);
  // When there is no line feed, find gives npos and substr(0, npos) keeps the whole text, so
  // single-line output is kept as it is.
  const std::string first_line(trim_unicode_whitespace(text.substr(0, text.find('\n'))));
  if (!first_line.empty()) return first_line;
  // With nothing on standard error, a started child falls back to its exit code and one that never
  // started falls back to its start error.
  return run.started() ? "git exited with code " + std::to_string(run.exit_code) : *run.start_error;
}

// Both paths are compared after canonical resolution, so links, "." and ".." do not matter; a path
// that cannot be resolved gives false, not an error.
bool same_folder(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const auto ca = std::filesystem::canonical(a, ea);
  const auto cb = std::filesystem::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

}  // namespace

std::string without_user_info(const std::string& address) {
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string::npos) return address;
  const auto host_start = scheme_end + 3;
  // The host part ends at the first "/", "?" or "#" after the scheme, and "@" is only looked for
  // there, so an "@" in the path stays.
  const auto host_end = address.find_first_of("/?#", host_start);
  // npos - host_start still reaches the end of the text.
  const auto at = address.substr(host_start, host_end - host_start).rfind('@');
  if (at == std::string::npos) return address;
  return address.substr(0, host_start) + address.substr(host_start + at + 1);
}

std::optional<std::string> checkout_problem(const std::string& checkout) {
  // A ".git" that git cannot use (empty, broken, refused) makes git look further
  // up, so a checkout inside another repository would be taken for it.
  ChildRun top = run_child("git", git_args(checkout, {"rev-parse", "--show-toplevel"}), kGitQueryTimeLimit);
  if (!top.answered()) return git_reason(top);
  const std::string top_level = trimmed_text(top.out);
  if (!same_folder(top_level, checkout)) return "git 仓库的顶层目录是 " + top_level;
  // log -1 prints a hash only when HEAD names a commit, so a repository without commits is a
  // problem even though rev-parse succeeded.
  ChildRun head = run_child("git", git_args(checkout, {"log", "-1", "--format=%H"}), kGitQueryTimeLimit);
  if (!head.answered() || trimmed_text(head.out).empty()) return git_reason(head);
  return std::nullopt;
}

std::optional<std::string> run_git_query(const std::string& checkout, const std::vector<std::string>& query,
                                         bool* timed_out) {
  ChildRun run = run_child("git", git_args(checkout, query), kGitQueryTimeLimit);
  // The flag is only ever set, never cleared, so one flag can gather time-outs across many
  // queries.
  if (run.timed_out && timed_out != nullptr) *timed_out = true;
  if (!run.answered()) return std::nullopt;
  std::string text = trimmed_text(run.out);
  // Empty output counts as no answer, so the callers' value_or defaults apply to it too.
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // One leading '+' is dropped; a second sign or an empty rest is refused: "+42" gives 42, while
  // "+" and "" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The value is 64-bit and checked after each digit, so it never wraps: "4294967295" passes and
    // "4294967296" fails at its last digit.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t count_commits(const std::string& checkout, const std::string& range, bool* timed_out) {
  // The exit code is not looked at: only the printed number counts.
  ChildRun run = run_child("git", git_args(checkout, {"rev-list", "--count", range}), kGitQueryTimeLimit);
  if (run.timed_out && timed_out != nullptr) *timed_out = true;
  // A child that did not start, ran out of time or had its output cut short counts as zero
  // commits.
  if (!run.started() || run.timed_out || run.out_cut) return 0;
  return parse_u32(trimmed_text(run.out)).value_or(0);
}

bool is_cloned(const std::string& checkout) { return !checkout.empty() && has_attributes(join_path(checkout, ".git")); }

GitStatus check_git_status(const std::string& checkout, const std::string& default_remote) {
  GitStatus s;
  s.repo_path = path_text(checkout);
  s.remote_url = default_remote;

  ChildRun version = run_child("git", {"--version"}, kVersionQueryTimeLimit);
  if (version.timed_out) {
    s.git_version = "Git 命令超过 " + seconds_text(kVersionQueryTimeLimit) + " 秒没有响应，已终止";
    s.status_message = s.git_version;
    return s;
  }
  if (!version.answered()) {
    s.git_version = "未检测到 Git 命令行工具";
    s.status_message = "系统未安装 Git，请先安装 Git 命令行工具";
    return s;
  }
  s.git_installed = true;
  s.git_version = trimmed_text(version.out);

  if (!is_cloned(checkout)) {
    s.status_message = kNotCloned;
    return s;
  }
  if (auto problem = checkout_problem(checkout)) {
    s.status_message = std::string(kNotCloned) + "：" + *problem;
    return s;
  }

  bool timed_out = false;
  // A branch query with no output, as on a detached HEAD where --show-current prints nothing,
  // falls back to "main".
  s.current_branch = run_git_query(checkout, {"branch", "--show-current"}, &timed_out).value_or("main");
  s.current_commit = run_git_query(checkout, {"rev-parse", "--short", "HEAD"}, &timed_out).value_or("");
  s.commit_message = run_git_query(checkout, {"log", "-1", "--pretty=%s"}, &timed_out).value_or("");
  // A user name and token written into the address stay on this machine.
  if (auto remote = run_git_query(checkout, {"remote", "get-url", "origin"}, &timed_out))
    s.remote_url = without_user_info(*remote);
  // Only whether anything is listed counts, so a list cut short (a checkout
  // full of untracked recordings) still answers.
  ChildRun porcelain = run_child("git", git_args(checkout, {"status", "--porcelain"}), kGitQueryTimeLimit);
  timed_out = timed_out || porcelain.timed_out;
  s.has_local_changes = porcelain.started() && !porcelain.timed_out && !porcelain.out.empty();
  // @{u} resolves only when the branch tracks an upstream; without one, no ahead or behind counts
  // are taken.
  const bool has_upstream = run_git_query(checkout, {"rev-parse", "--abbrev-ref", "@{u}"}, &timed_out).has_value();

  if (!has_upstream) {
    s.is_up_to_date = true;
    s.status_message = s.current_commit.empty() ? "代码仓库已就绪" : "已是最新版本 (" + s.current_commit + ")";
  } else {
    // HEAD..@{u} counts the upstream's commits that HEAD lacks (behind), and @{u}..HEAD counts the
    // reverse (ahead).
    const std::uint32_t behind = count_commits(checkout, "HEAD..@{u}", &timed_out);
    const std::uint32_t ahead = count_commits(checkout, "@{u}..HEAD", &timed_out);
    s.commits_ahead = ahead;
    // Behind wins over ahead: a checkout 2 behind and 3 ahead reports 2 behind and is not up to
    // date, with commits_ahead still 3.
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
  // What the queries that ran out of time would have told is unknown: say so
  // instead of a state that may be wrong.
  if (timed_out)
    s.status_message = "Git 查询超过 " + seconds_text(kGitQueryTimeLimit) + " 秒没有响应，已终止，代码仓库状态未知";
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
