#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace studio {

// The deployment's own secrets (the access key pair) as they must never leave
// in a report. The keyword rule of the log masking only catches "KEYWORD=value";
// a value known to the program is masked wherever it stands.
class SecretValues {
 public:
  // Values shorter than this are no real key; masking them would blot out
  // ordinary words and numbers.
  static constexpr std::size_t kShortest = 8;

  SecretValues() = default;
  // Empty and too short values are left out. A value is also found where line
  // breaks cut it and in its escaped forms: percent-encoded (any byte as "%2F"
  // or "%2f") and as a JSON text writes it ("\/", "\"", "\u00XX").
  explicit SecretValues(const std::vector<std::string>& values);

  // `text` with every byte that belongs to an occurrence of a value (overlapping
  // occurrences and adjacent ones run together) replaced, one run at a time, by
  // the masked value; the line breaks inside a run stay after it. Values are
  // compared byte for byte, never as patterns.
  [[nodiscard]] std::string masked(std::string_view text) const;
  [[nodiscard]] bool occur_in(std::string_view bytes) const;

 private:
  using Span = std::pair<std::size_t, std::size_t>;  // [begin, end)

  struct Value {
    std::string bytes;
    std::vector<std::vector<std::string>> escapes;  // what may stand for each byte besides itself

    // The end of the longest occurrence that begins at `begin`, or npos.
    [[nodiscard]] std::size_t occurrence_end(std::string_view text, std::size_t begin) const;
  };

  [[nodiscard]] std::vector<Span> occurrence_runs(std::string_view text) const;

  std::vector<Value> values_;
};

}  // namespace studio
