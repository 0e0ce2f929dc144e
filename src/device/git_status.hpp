#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/json.hpp"

namespace studio {

// How the code-base checkout stands.
struct GitStatus {
  bool git_installed = false;
  std::string git_version;
  bool repo_exists = false;
  std::string repo_path;
  std::string current_branch;
  std::string current_commit;
  std::string commit_message;
  bool is_up_to_date = false;
  std::uint32_t commits_behind = 0;
  std::uint32_t commits_ahead = 0;
  bool has_local_changes = false;
  std::string remote_url;
  std::string status_message;
};

Json to_json(const GitStatus& status);

// Whether `checkout` holds an entry ".git" (a linked worktree's is a file). No
// path at all (no workspace) is no checkout: git would look in the current folder.
[[nodiscard]] bool is_cloned(const std::string& checkout);

// git -C <checkout> <query...>: the trimmed standard output when git started,
// exited 0 and printed something; otherwise nothing. A query that runs out of
// time sets `*timed_out` (when given).
std::optional<std::string> run_git_query(const std::string& checkout, const std::vector<std::string>& query,
                                         bool* timed_out = nullptr);

// git -C <checkout> rev-list --count <range>, read as an unsigned 32-bit
// number; 0 for anything else (a time-out sets `*timed_out` when given).
std::uint32_t count_commits(const std::string& checkout, const std::string& range, bool* timed_out = nullptr);

// An unsigned 32-bit decimal: one optional leading "+", digits only, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// The address with any user information ("user:token@" after the scheme)
// removed; an address without a scheme (scp-like "git@host:path") stays.
std::string without_user_info(const std::string& address);

// Why `checkout` does not count as a cloned checkout, in git's words where git
// gives one: git's top-level folder must be the checkout itself and HEAD must
// name a commit. Nothing when it counts.
std::optional<std::string> checkout_problem(const std::string& checkout);

// Checks git and the checkout at `checkout`; `default_remote` stands in for a
// remote the checkout does not name. Never fails.
GitStatus check_git_status(const std::string& checkout, const std::string& default_remote);

}  // namespace studio
