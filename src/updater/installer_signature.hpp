#pragma once
// No installer starts before its signature checks out: an Ed25519 signature of
// the file's bytes, in standard Base64, made by the key whose public half the
// deployment configuration holds (PEM).
#include <optional>
#include <string>
#include <variant>

#include "updater/installer_copy.hpp"

namespace studio {

// Nothing when `signature_base64` is a valid signature of the file's whole
// content under `public_key_pem`; otherwise why not.
[[nodiscard]] std::optional<std::string> verify_file_signature(const std::string& path,
                                                               const std::string& signature_base64,
                                                               const std::string& public_key_pem);

// The check before every installer start: the file must have come from a
// download whose address the update check reported with a signature, and a
// private copy of it must verify against that signature. The verified copy,
// which is what gets started; otherwise why not.
[[nodiscard]] std::variant<InstallerCopy, std::string> check_installer_signature(const std::string& path_text,
                                                                                 const std::string& public_key_pem);

}  // namespace studio
