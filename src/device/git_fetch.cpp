/*
 * Fetches origin into a cloned checkout and turns each failure into page text, success into
 * nothing. The clone check comes first, so git never runs on an uncloned path.
 */
#include "device/git_fetch.hpp"

#include "common/child_process.hpp"
#include "common/utf8.hpp"
#include "device/git_status.hpp"
#include "device/inspection_time_limits.hpp"
#include "device/path_text.hpp"

namespace studio {

std::optional<std::string> fetch_origin(const std::string& checkout) {
  if (!is_cloned(checkout)) return std::string("代码仓库目录尚未克隆");
  ChildRun run = run_child("git", {"-C", path_text(checkout), "fetch", "origin"}, kGitFetchTimeLimit);
  if (!run.started()) return "执行 git fetch 失败: " + *run.start_error;
  // A time-out is reported before the exit code is looked at, so a fetch that was ended reads as a
  // time-out, not as a git error.
  if (run.timed_out) return "git fetch 错误: 超过 " + seconds_text(kGitFetchTimeLimit) + " 秒仍未结束，已终止";
  // git's own message, kept whole (it normally ends in a line feed).
  if (run.exit_code != 0) return "git fetch 错误: " + decode_utf8_lossy(run.err);
  return std::nullopt;
}

}  // namespace studio
