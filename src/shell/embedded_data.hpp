#pragma once
// The layout of the page files and window icons that tools/embed_assets
// compiles into the program.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace studio {

// One complete Brotli stream and the size of the file it holds.
struct EmbeddedBlob {
  const unsigned char* data;
  std::size_t size;
  std::size_t plain_size;
};

// A served path ("/assets/index-x.js") and the blob holding its bytes.
// Identical files share one blob.
struct EmbeddedEntry {
  std::string_view path;
  std::size_t blob;
};

struct EmbeddedPageFiles {
  std::span<const EmbeddedEntry> entries;  // sorted by path
  std::span<const EmbeddedBlob> blobs;
  // "'sha256-<base64>'" of the terminal-widget chunk, the app script and the
  // component-library chunk, in that order.
  std::array<std::string_view, 3> script_hashes;
};

// A square PNG image of the window icon list.
struct EmbeddedIcon {
  int size;
  std::span<const unsigned char> png;
};

struct EmbeddedBundle {
  EmbeddedPageFiles page_files;
  std::span<const EmbeddedIcon> window_icons;  // smallest first
};

}  // namespace studio

namespace studio {
// The page and icons of this build (generated from ui/dist).
const EmbeddedBundle& embedded_bundle();
}  // namespace studio
