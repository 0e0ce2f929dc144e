#pragma once
#include <string>

namespace studio {

// Whether a workspace candidate is the operator's to use: its checkout folder
// (the entry and, through a link, what it leads to) belongs to the operator or
// root, and the candidate itself is not a folder that others may write to
// while someone else owns it. A shared folder such as /tmp holds whatever any
// user puts there; taking another user's checkout from it would hand that user
// every run's PYTHONPATH.
[[nodiscard]] bool is_operators_workspace(const std::string& candidate, const std::string& checkout);

// Whether the start folder may stand in as the workspace when no candidate
// holds the operator's checkout. Beyond the candidate rule: every folder on
// its path belongs to the operator or root (another owner could swap the
// folder for one of their own), and where no checkout exists yet nobody else
// may create one in it, as in a sticky /tmp. The page stores the answer and
// later runs the checkout's scripts from it.
[[nodiscard]] bool is_operators_start_folder(const std::string& folder, const std::string& checkout);

// Whether an interpreter may be run as the operator: an existing file (links
// followed) that, like every folder along its path and the link that names it,
// belongs to the operator or root. Another user's "python" would run with the
// operator's rights.
[[nodiscard]] bool is_operators_interpreter(const std::string& path);

}  // namespace studio
