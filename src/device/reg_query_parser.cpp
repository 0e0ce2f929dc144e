#include <algorithm>
#include <optional>

#include "common/utf8.hpp"
#include "device/serial_ports.hpp"

namespace studio {
namespace {

// Splits at "\n", dropping one "\r" right before it; a last line without
// "\n" counts too.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Reads one code point of valid UTF-8 at `i`, returning its length.
size_t next_code_point(std::string_view s, size_t i, char32_t& c) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  len = std::min(len, s.size() - i);
  c = len == 1 ? b0 : (b0 & (0x7F >> len));
  for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

// Splits at runs of Unicode white space, keeping each field's offset.
struct Field {
  size_t offset;
  std::string_view text;
};
std::vector<Field> fields_of(std::string_view line) {
  std::vector<Field> fields;
  size_t i = 0, start = std::string_view::npos;
  while (i < line.size()) {
    char32_t c;
    size_t len = next_code_point(line, i, c);
    if (is_unicode_whitespace(c)) {
      if (start != std::string_view::npos) fields.push_back({start, line.substr(start, i - start)});
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) fields.push_back({start, line.substr(start)});
  return fields;
}

// The port in a value's data: from the first "COM" up to the next white
// space or the end.
std::optional<std::string> port_in(std::string_view data) {
  size_t at = data.find("COM");
  if (at == std::string_view::npos) return std::nullopt;
  size_t end = at;
  while (end < data.size()) {
    char32_t c;
    size_t len = next_code_point(data, end, c);
    if (is_unicode_whitespace(c)) break;
    end += len;
  }
  return std::string(data.substr(at, end - at));
}

}  // namespace

std::vector<std::string> parse_reg_query_ports(std::string_view output) {
  const std::string text = decode_utf8_lossy(output);
  std::vector<std::string> ports;
  for (std::string_view line : split_lines(text)) {
    // A value line reads "<name> <REG_type> <data>". The key's own path line
    // ("HKEY_LOCAL_MACHINE\...\SERIALCOMM") has no type field, so it is not
    // read at all; the data is looked at only after the type, so a value name
    // that happens to hold "COM" cannot stand in for the port.
    auto fields = fields_of(line);
    std::optional<std::string> port;
    for (size_t k = 1; k + 1 < fields.size() && !port; ++k) {
      if (fields[k].text.substr(0, 4) != "REG_") continue;
      port = port_in(line.substr(fields[k + 1].offset));
      break;
    }
    if (port && std::find(ports.begin(), ports.end(), *port) == ports.end()) ports.push_back(std::move(*port));
  }
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace studio
