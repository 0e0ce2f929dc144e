#pragma once
#include <string>
#include <string_view>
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
  // Empty and too short values are left out. Each value is also looked for in
  // the escaped form a JSON text gives it.
  explicit SecretValues(const std::vector<std::string>& values);

  // `text` with every byte that belongs to an occurrence of a value (overlapping
  // occurrences and adjacent ones run together) replaced, one run at a time, by
  // the masked value. Values are compared byte for byte, never as patterns.
  [[nodiscard]] std::string masked(std::string_view text) const;
  [[nodiscard]] bool occur_in(std::string_view bytes) const;

 private:
  std::vector<std::string> values_;
};

}  // namespace studio
