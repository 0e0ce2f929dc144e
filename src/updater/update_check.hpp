#pragma once
// The update check: fetch the manifest, compare versions, pick this
// platform's installer and remember the signature offered for it.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/json.hpp"
#include "updater/manifest.hpp"

namespace studio {

// This platform's keys in the manifest's `platforms`, in the order tried; the
// first is also the key reported when no entry applies.
const std::array<const char*, 2>& update_platform_keys();

struct DownloadChoice {
  std::optional<std::string> url;
  std::string platform_key;
  std::optional<std::string> signature;
};

// The first platform entry with a non-blank `url` (trimmed), else the
// top-level `url` when not blank (untrimmed), else none.
[[nodiscard]] DownloadChoice choose_download(const RemoteLatestManifest& manifest);

// The whole check; the reply record `UpdateCheckResult`. Failures are reported
// inside it. `default_manifest_url` is the deployment's; empty when not set.
[[nodiscard]] Json check_for_update(const std::optional<std::string>& custom_url,
                                    const std::string& default_manifest_url);

}  // namespace studio
