// embed_assets: compiles the built page (ui/dist) and the window icons into a
// C++ source file, each page file stored as one Brotli stream.
//
//   embed_assets --dist DIR --out FILE.cpp --function NAME [--icon PNG]...
//
// The generated file defines `const studio::EmbeddedBundle& NAME()`.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "embed_assets: " << why << '\n';
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string compress(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    fail("Brotli compression failed");
  out.resize(size);
  // A blob that does not decode back to its file would be a build fault.
  std::string check(plain.size(), '\0');
  size_t check_size = check.size();
  if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const uint8_t*>(out.data()), &check_size,
                              reinterpret_cast<uint8_t*>(check.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      check_size != plain.size() || check != plain)
    fail("Brotli round trip failed");
  return out;
}

std::string script_hash(const std::string& plain) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(plain.data(), plain.size(), digest, &length, EVP_sha256(), nullptr)) fail("SHA-256 failed");
  std::string base64(4 * ((length + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
  base64.resize(static_cast<size_t>(written));
  return "'sha256-" + base64 + "'";
}

// Width of a PNG image from its header, or nothing when it is no PNG.
std::optional<int> png_width(const std::string& bytes) {
  static const char kMagic[] = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 24 || bytes.compare(0, 8, kMagic, 8) != 0) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 16;
  return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_array(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(16) const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Which of the three scripts a served path is: 0 terminal widget, 1 app
// script, 2 component library; nothing for any other file.
std::optional<int> script_role(const std::string& served_path) {
  if (!starts_with(served_path, "/assets/") || !ends_with(served_path, ".js")) return std::nullopt;
  const std::string name = served_path.substr(8);
  if (starts_with(name, "xterm-")) return 0;
  if (starts_with(name, "index-")) return 1;
  if (starts_with(name, "ui-vendor-")) return 2;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dist, out_path;
  std::string function;
  std::vector<fs::path> icons;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) fail("missing value after " + arg);
    if (arg == "--dist") dist = argv[++i];
    else if (arg == "--out") out_path = argv[++i];
    else if (arg == "--function") function = argv[++i];
    else if (arg == "--icon") icons.emplace_back(argv[++i]);
    else fail("unknown argument " + arg);
  }
  if (dist.empty() || out_path.empty() || function.empty())
    fail("usage: embed_assets --dist DIR --out FILE.cpp --function NAME [--icon PNG]...");
  if (!fs::is_regular_file(dist / "index.html")) fail(dist.string() + " holds no index.html (is the page built?)");

  // Served path -> plain bytes, sorted by path.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = fs::relative(entry.path(), dist).generic_string();
    files["/" + rel] = read_file(entry.path());
  }

  std::vector<std::string> blobs;  // compressed
  std::vector<size_t> plain_sizes;
  std::map<std::string, size_t> blob_of;  // plain bytes -> blob index
  std::vector<std::pair<std::string, size_t>> entries;
  std::string hashes[3];
  for (const auto& [path, plain] : files) {
    auto [it, added] = blob_of.try_emplace(plain, blobs.size());
    if (added) {
      blobs.push_back(compress(plain));
      plain_sizes.push_back(plain.size());
    }
    entries.emplace_back(path, it->second);
    if (auto role = script_role(path)) {
      if (!hashes[*role].empty()) fail("two files for one script role: " + path);
      hashes[*role] = script_hash(plain);
    }
  }
  static const char* kRoles[] = {"terminal-widget chunk (assets/xterm-*.js)", "app script (assets/index-*.js)",
                                 "component-library chunk (assets/ui-vendor-*.js)"};
  for (int i = 0; i < 3; ++i)
    if (hashes[i].empty()) std::cerr << "embed_assets: warning: no " << kRoles[i] << " in " << dist << '\n';

  std::vector<std::pair<int, std::string>> icon_images;
  for (const auto& icon : icons) {
    std::string bytes = read_file(icon);
    auto width = png_width(bytes);
    if (!width) fail(icon.string() + " is not a PNG image");
    icon_images.emplace_back(*width, std::move(bytes));
  }
  std::sort(icon_images.begin(), icon_images.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::ostringstream out;
  out << "// Generated by tools/embed_assets from " << dist.generic_string() << ". Do not edit.\n"
      << "#include \"shell/embedded_data.hpp\"\n\nnamespace studio {\nnamespace {\n\n";
  for (size_t i = 0; i < blobs.size(); ++i) write_array(out, "blob_" + std::to_string(i), blobs[i]);
  for (size_t i = 0; i < icon_images.size(); ++i) write_array(out, "icon_" + std::to_string(i), icon_images[i].second);
  out << "\nconst EmbeddedBlob kBlobs[] = {\n";
  for (size_t i = 0; i < blobs.size(); ++i)
    out << "  {blob_" << i << ", sizeof blob_" << i << ", " << plain_sizes[i] << "},\n";
  out << "};\n\nconst EmbeddedEntry kEntries[] = {\n";
  for (const auto& [path, blob] : entries) out << "  {" << cpp_string(path) << ", " << blob << "},\n";
  out << "};\n\n";
  if (icon_images.empty()) {
    out << "const std::span<const EmbeddedIcon> kIcons;\n";
  } else {
    out << "const EmbeddedIcon kIconList[] = {\n";
    for (size_t i = 0; i < icon_images.size(); ++i)
      out << "  {" << icon_images[i].first << ", {icon_" << i << ", sizeof icon_" << i << "}},\n";
    out << "};\nconst std::span<const EmbeddedIcon> kIcons(kIconList);\n";
  }
  out << "\n}  // namespace\n\nconst EmbeddedBundle& " << function << "() {\n"
      << "  static const EmbeddedBundle bundle{\n"
      << "      {kEntries, kBlobs, {" << cpp_string(hashes[0]) << ", " << cpp_string(hashes[1]) << ", "
      << cpp_string(hashes[2]) << "}},\n"
      << "      kIcons};\n  return bundle;\n}\n\n}  // namespace studio\n";

  const std::string text = out.str();
  const fs::path tmp = out_path.string() + ".tmp";
  {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    if (!file.write(text.data(), static_cast<std::streamsize>(text.size()))) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, out_path);
  return 0;
}
