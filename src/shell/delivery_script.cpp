#include "shell/delivery_script.hpp"

namespace studio {

bool merge_output(PageItem& last, const PageItem& next) {
  if (!last.output || !next.output) return false;
  last.text += next.text;
  return true;
}

std::string delivery_argument(std::size_t index) {
  std::string name = "a";
  name += std::to_string(index);
  return name;
}

std::string delivery_function(const std::vector<PageItem>& items) {
  std::string body = "const b=window.__studioBridge;";
  body.reserve(body.size() + items.size() * 48);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string name = delivery_argument(i);
    // Lines are read by the JSON parser; output becomes its event as it stands.
    body += items[i].output ? "b.receive({event:'pty-data',payload:" : "b.receive(JSON.parse(";
    body += name;
    body += items[i].output ? "});" : "));";
  }
  return body;
}

}  // namespace studio
