#pragma once
#include <string>
#include <utility>

#include "bridge/json.hpp"

namespace studio {

// What a command body hands back: a JSON value, or an error text that the page
// receives as the rejection of its call.
class Reply {
 public:
  static Reply value(Json v) { return Reply(true, std::move(v), {}); }
  static Reply null() { return Reply(true, nullptr, {}); }
  static Reply error(std::string text) { return Reply(false, nullptr, std::move(text)); }

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const Json& json() const { return value_; }
  [[nodiscard]] const std::string& error_text() const { return error_; }

 private:
  Reply(bool ok, Json v, std::string e) : ok_(ok), value_(std::move(v)), error_(std::move(e)) {}
  bool ok_;
  Json value_;
  std::string error_;
};

}  // namespace studio
