/*
 * Answers the web view's requests from the Brotli-compressed page files compiled into the program.
 * asset_key turns a request path into a table key. serve tries that key and three fall-backs
 * against the sorted entry list by binary search. It decompresses the first hit's blob and names
 * its content type from the extension, or else from the leading bytes. get does the same lookup
 * for one exact key, with no fall-backs and no type.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace studio {
namespace {

// The value of one hex digit in either case, or -1, which makes percent_decode keep the escape as
// written.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Invalid escapes stay as written.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The escape needs two characters after the '%', so a "%2" at the very end stays as written
    // while "%20" becomes a space.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Returns the lower-cased text after the last dot of the last path part, or empty when that part
// has no dot: "/a.b/c" gives nothing and "/x.JS" gives "js".
std::string lower_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// Only the bytes are folded to lower case, so the prefix must already be lower case.
bool starts_with_ci(std::string_view bytes, std::string_view prefix) {
  if (bytes.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(bytes[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::string asset_key(std::string_view request_path) {
  std::string_view path = request_path;
  // Only one trailing slash goes here; any others become empty parts that the loop drops. Decoding
  // comes after this, so an encoded slash also splits parts.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) decoded = "index.html";
  // Join the path's parts with "/" under a leading "/"; empty and "." parts go.
  std::string key;
  size_t start = 0;
  // The <= lets the text after the last slash form a part, even an empty one: "a/./b" gives the
  // parts "a", "." and "b", and the key "/a/b".
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string_view part(decoded.data() + start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  // A path of only slashes and dots, such as "/./", is left with no parts and gets the entry page.
  return key.empty() ? "/index.html" : key;
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
  static const std::pair<std::string_view, std::string_view> kByExtension[] = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"png", "image/png"},         {"ico", "image/vnd.microsoft.icon"},
      {"svg", "image/svg+xml"},     {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},       {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},
      {"map", "application/json"},
  };
  // The extension wins over the content: a file named x.js is text/javascript whatever it holds.
  const std::string ext = lower_extension(path);
  for (const auto& [known, type] : kByExtension)
    if (ext == known) return std::string(type);

  // Sniffing runs only for an unknown or missing extension, first by the fixed leading bytes of
  // PNG, ICO and JPEG files.
  if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (bytes.substr(0, 4) == std::string_view("\0\0\1\0", 4)) return "image/vnd.microsoft.icon";
  if (bytes.substr(0, 3) == "\xff\xd8\xff") return "image/jpeg";
  // Leading whitespace is skipped before the text checks. An XML prolog counts as SVG only when
  // "<svg" appears somewhere after it.
  std::string_view text = bytes;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  if (starts_with_ci(text, "<!doctype html") || starts_with_ci(text, "<html")) return "text/html";
  if (starts_with_ci(text, "<svg") || (starts_with_ci(text, "<?xml") && text.find("<svg") != std::string_view::npos))
    return "image/svg+xml";
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(const EmbeddedBlob& blob) {
  // The output is sized up front from plain_size, and the decoder's size is in and out. A stream
  // that would write more fails, and one that writes less leaves size short and is refused.
  std::string out(blob.plain_size, '\0');
  size_t size = out.size();
  // The decoder wants somewhere to write even for an empty file.
  std::vector<uint8_t> scratch(1);
  uint8_t* dest = out.empty() ? scratch.data() : reinterpret_cast<uint8_t*>(out.data());
  if (out.empty()) size = 0;
  const auto result = BrotliDecoderDecompress(blob.size, blob.data, &size, dest);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != blob.plain_size) return std::nullopt;
  return out;
}

const EmbeddedEntry* EmbeddedAssetTable::find(std::string_view key) const {
  // This is a binary search, so entries must stay sorted by path or keys are missed.
  auto it = std::lower_bound(files_.entries.begin(), files_.entries.end(), key,
                             [](const EmbeddedEntry& e, std::string_view k) { return e.path < k; });
  if (it == files_.entries.end() || it->path != key) return nullptr;
  return &*it;
}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view key) const {
  const EmbeddedEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(files_.blobs[entry->blob]);
}

std::optional<ServedFile> EmbeddedAssetTable::serve(std::string_view request_path) const {
  const std::string key = asset_key(request_path);
  // The first hit wins, in this order: "/docs" tries "/docs", "/docs.html", "/docs/index.html" and
  // then "/index.html". A broken blob ends the search with nothing instead of going on to later
  // candidates.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    const EmbeddedEntry* entry = find(candidate);
    if (entry == nullptr) continue;
    auto bytes = brotli_decompress(files_.blobs[entry->blob]);
    if (!bytes) return std::nullopt;
    // The type comes from the key that answered, so "/docs" served from "/docs.html" is text/html.
    std::string type = content_type_for(candidate, *bytes);
    return ServedFile{candidate, std::move(type), std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace studio
