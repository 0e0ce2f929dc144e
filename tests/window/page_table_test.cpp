// The page-file table built by tools/embed_assets from fixtures/dist.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/asset_table.hpp"

namespace studio {
const EmbeddedBundle& fixture_bundle();
}

namespace {
using studio::EmbeddedAssetTable;

// Builds the table once, on first use, from the bundle's page files and shares it across all the
// tests.
const EmbeddedAssetTable& table() {
  static const EmbeddedAssetTable t(studio::fixture_bundle().page_files);
  return t;
}

std::string fixture(const std::string& rel) {
  std::ifstream in(std::filesystem::path(FIXTURE_DIST) / rel, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// get takes an exact key with its leading "/" and returns the decompressed bytes, or nothing for
// an unknown key. It has no fallback, unlike serve. The list includes an empty file and a name
// with a space.
TEST(PageTable, EveryFileDecompressesToItsBytes) {
  EXPECT_EQ(table().size(), 12u);
  for (const char* rel : {"index.html", "assets/index-AAAA1111.js", "assets/ui-vendor-BBBB2222.js",
                          "assets/xterm-CCCC3333.js", "assets/index-DDDD4444.css", "assets/logo-EEEE5555.png",
                          "logo.png", "docs/index.html", "guide.html", "a b.txt", "empty.txt", "raw/picture"}) {
    auto bytes = table().get(std::string("/") + rel);
    ASSERT_TRUE(bytes) << rel;
    EXPECT_EQ(*bytes, fixture(rel)) << rel;
  }
  EXPECT_FALSE(table().get("/missing.js"));
  EXPECT_FALSE(table().get("index.html")) << "keys begin with /";
}

// Blobs are keyed by their plain bytes, so files with equal content share one blob index. One
// image stored under three paths is why 12 paths make only 10 blobs.
TEST(PageTable, IdenticalFilesShareOneBlob) {
  const auto& files = studio::fixture_bundle().page_files;
  std::map<std::string_view, size_t> blob_of;
  for (const auto& e : files.entries) blob_of[e.path] = e.blob;
  EXPECT_EQ(blob_of["/logo.png"], blob_of["/assets/logo-EEEE5555.png"]);
  EXPECT_EQ(blob_of["/raw/picture"], blob_of["/logo.png"]);
  EXPECT_NE(blob_of["/index.html"], blob_of["/guide.html"]);
  EXPECT_EQ(files.blobs.size(), 10u);  // 12 paths, one image three times
}

// The hashes come in fixed role order, each a quoted 'sha256-...' source. 53 is 8 characters for
// the opening quote and "sha256-", plus 44 base64 characters for a 32-byte digest, plus the
// closing quote.
TEST(PageTable, ScriptHashesInOrderTerminalAppLibrary) {
  const auto& hashes = table().script_hashes();
  EXPECT_EQ(hashes[0], "'sha256-eHNud79uSNKMqoKCIiH1QoPx4EXjoFjJcbN4mCCsRRc='");  // xterm chunk
  EXPECT_EQ(hashes[1], "'sha256-4UnMaG91zG/NE8Cf/FEgP19G4Ui+ZKZ+Toaj/YVEkUQ='");  // app script
  EXPECT_EQ(hashes[2], "'sha256-AC8MNQLx1LM3BNUYTWXO+hDdaPhvD793GWBg2EcRlGY='");  // ui-vendor chunk
  for (auto h : hashes) EXPECT_EQ(h.size(), 53u);
}

// serve first rewrites the request. An empty request or "/" means the entry page, a missing
// leading "/" is added, and empty and "." segments go. A trailing "/" is removed and valid percent
// escapes are decoded. It then tries the key, the key plus ".html" and the key plus "/index.html",
// and otherwise falls back to the entry page. Requests holding "..", literal or escaped, also end
// at the entry page.
TEST(PageTable, RequestsFallBackToTheEntryPage) {
  struct Case {
    const char* request;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-AAAA1111.js", "/assets/index-AAAA1111.js"},
      {"assets/index-AAAA1111.js", "/assets/index-AAAA1111.js"},  // leading "/" added
      {"/assets//./index-AAAA1111.js", "/assets/index-AAAA1111.js"},
      {"/guide", "/guide.html"},       // key + ".html"
      {"/docs", "/docs/index.html"},   // key + "/index.html"
      {"/docs/", "/docs/index.html"},  // trailing "/" removed first
      {"/a%20b.txt", "/a b.txt"},      // percent-decoded
      {"/a%2", "/index.html"},         // broken escape kept, then no match
      {"/settings/stage/3", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/../index.html", "/index.html"},
      {"/%2e%2e/etc/passwd", "/index.html"},
  };
  for (const auto& c : cases) {
    auto file = table().serve(c.request);
    ASSERT_TRUE(file) << c.request;
    EXPECT_EQ(file->key, c.key) << c.request;
    EXPECT_EQ(file->bytes, fixture(std::string(c.key).substr(1))) << c.request;
  }
}

// The file name's extension decides first, so "/favicon.ico" is typed even with no bytes. Without
// a known extension the leading bytes decide: a PNG signature, an HTML doctype after blanks, or
// SVG markup. Anything else is octet-stream.
TEST(PageTable, ContentTypeFromNameThenFirstBytes) {
  struct Case {
    const char* request;
    const char* type;
  } cases[] = {
      {"/", "text/html"},
      {"/assets/index-AAAA1111.js", "text/javascript"},
      {"/assets/index-DDDD4444.css", "text/css"},
      {"/logo.png", "image/png"},
      {"/a b.txt", "text/plain"},
      {"/raw/picture", "image/png"},  // no extension: PNG signature
  };
  for (const auto& c : cases) EXPECT_EQ(table().serve(c.request)->content_type, c.type) << c.request;
  EXPECT_EQ(studio::content_type_for("/favicon.ico", ""), "image/vnd.microsoft.icon");
  EXPECT_EQ(studio::content_type_for("/x", "  <!DOCTYPE html><p>"), "text/html");
  EXPECT_EQ(studio::content_type_for("/x", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), "image/svg+xml");
  EXPECT_EQ(studio::content_type_for("/x", "\x01\x02"), "application/octet-stream");
}

// Decompression must yield exactly plain_size bytes from a complete stream. A stream cut in half,
// or a recorded size one too large, both give nothing.
TEST(PageTable, BrokenBlobIsRefusedNotReturned) {
  const auto& blob = studio::fixture_bundle().page_files.blobs[0];
  studio::EmbeddedBlob truncated{blob.data, blob.size / 2, blob.plain_size};
  EXPECT_FALSE(studio::brotli_decompress(truncated));
  studio::EmbeddedBlob wrong_size{blob.data, blob.size, blob.plain_size + 1};
  EXPECT_FALSE(studio::brotli_decompress(wrong_size));
  EXPECT_TRUE(studio::brotli_decompress(blob));
}

}  // namespace
