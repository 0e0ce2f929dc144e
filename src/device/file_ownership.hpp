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

// Whether an interpreter may be run as the operator: an existing file (links
// followed) that, like every folder along its path and the link that names it,
// belongs to the operator or root. Another user's "python" would run with the
// operator's rights.
[[nodiscard]] bool is_operators_interpreter(const std::string& path);

}  // namespace studio
