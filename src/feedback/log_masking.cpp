/*
 * Masks credential-like values in a terminal log, line by line. Each line is searched for each
 * redaction keyword with ASCII case folding, and whatever follows the next equals sign is
 * replaced.
 */
#include "feedback/log_masking.hpp"

namespace studio {
namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Keywords are upper-case ASCII, so a byte-wise comparison never matches inside
// a multi-byte UTF-8 sequence.
std::size_t find_ignoring_case(const std::string& line, std::string_view keyword) {
  if (keyword.size() > line.size()) return std::string::npos;
  for (std::size_t at = 0; at + keyword.size() <= line.size(); ++at) {
    std::size_t i = 0;
    while (i < keyword.size() && ascii_upper(line[at + i]) == keyword[i]) ++i;
    if (i == keyword.size()) return at;
  }
  return std::string::npos;
}

}  // namespace

std::string redact_log_line(std::string line) {
  for (std::string_view keyword : REDACTION_KEYWORDS) {
    const std::size_t at = find_ignoring_case(line, keyword);
    if (at == std::string::npos) continue;
    const std::size_t equals = line.find('=', at);
    if (equals == std::string::npos || equals + 1 == line.size()) continue;
    // Cutting at the equals sign drops the rest of the line, so later keywords only see what is
    // left. For example, "db_password=abc token=x" becomes "db_password=abc token=******" under
    // TOKEN, then "db_password=******" under PASSWORD.
    line.resize(equals + 1);
    line += kRedactedValue;
  }
  return line;
}

std::string mask_terminal_log(std::string_view log) {
  std::string out;
  out.reserve(log.size() + 16);
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    const bool ended = end != std::string_view::npos;
    if (!ended) end = log.size();
    std::size_t length = end - start;
    // A carriage return is dropped only before a newline, so one at the very end of the log stays.
    if (ended && length > 0 && log[end - 1] == '\r') --length;
    out += redact_log_line(std::string(log.substr(start, length)));
    out += '\n';
    // A log ending in a newline stops here, so no empty line is added.
    start = end + 1;
  }
  return out;
}

}  // namespace studio
