#pragma once
// The update manifest: the JSON document that names the newest release and
// where its installer is, per platform.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace studio {

struct RemotePlatformInfo {
  std::string url;
  std::optional<std::string> signature;
};

struct RemoteLatestManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, RemotePlatformInfo>> platforms;
  std::optional<std::string> url;
};

// Reads the manifest strictly: one JSON value and nothing after it but white
// space; null means absent; a member given twice, a missing required member
// or one of another type makes it unreadable; members not known are ignored;
// either record may be a JSON array of its values in member order, the first
// required. Within `platforms` a key given twice keeps its later entry. On
// failure returns the reader's description, ending in " at line L column C"
// where the fault has a position (e.g. "missing field `version` at line 1
// column 2", "invalid type: integer `5`, expected a string at line 1 column
// 13").
[[nodiscard]] std::variant<RemoteLatestManifest, std::string> read_manifest(std::string_view text);

}  // namespace studio
