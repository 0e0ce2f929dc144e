#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "shell/embedded_data.hpp"

namespace studio {

// A page file as the web view receives it.
struct ServedFile {
  std::string key;           // the table key that answered, e.g. "/index.html"
  std::string content_type;  // e.g. "text/javascript"
  std::string bytes;         // decompressed for this request
};

// The page files compiled into the program. Every request inside our origin
// is answered: unknown paths receive the entry page.
class EmbeddedAssetTable {
 public:
  explicit EmbeddedAssetTable(const EmbeddedPageFiles& files) : files_(files) {}

  // Answers a request path ("/", "/assets/x.js", "/a%20b") with the fall-backs
  // key, key + ".html", key + "/index.html", "/index.html".
  [[nodiscard]] std::optional<ServedFile> serve(std::string_view request_path) const;

  // The plain bytes of exactly this key, or nothing.
  [[nodiscard]] std::optional<std::string> get(std::string_view key) const;

  [[nodiscard]] const std::array<std::string_view, 3>& script_hashes() const { return files_.script_hashes; }
  [[nodiscard]] std::size_t size() const { return files_.entries.size(); }

 private:
  [[nodiscard]] const EmbeddedEntry* find(std::string_view key) const;

  EmbeddedPageFiles files_;
};

// "/a%20b/" -> "/a b", "" -> "/index.html", "x//./y" -> "/x/y".
std::string asset_key(std::string_view request_path);

// From the file name, else the first bytes.
std::string content_type_for(std::string_view path, std::string_view bytes);

// Decompresses one complete Brotli stream of a known plain size; nothing when
// the stream is broken or of another size.
std::optional<std::string> brotli_decompress(const EmbeddedBlob& blob);

}  // namespace studio
