// One request line as studio-bridge and the window receive it: parsed, its
// arguments decoded against every command's keys, and replies and events
// encoded from what it carried. Every line written back must be JSON again.
#include <cstdint>
#include <string_view>

#include "app/command_table.hpp"
#include "bridge/request_line.hpp"
#include "common/json_text.hpp"
#include "fuzz_check.hpp"

namespace {

void check_line(const std::string& line) {
  FUZZ_CHECK(line.find('\n') == std::string::npos);
  FUZZ_CHECK(std::holds_alternative<studio::Json>(studio::read_json_text(line)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace studio;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  // A line cut anywhere (too long to be read whole) is answered under an integer id or null.
  const auto cut = refuse_unread_line(line.substr(0, size / 2), overlong_line_text());
  FUZZ_CHECK(cut.id.is_null() || cut.id.is_number_integer());
  auto parsed = parse_bridge_request(line);
  if (auto* refused = std::get_if<RefusedLine>(&parsed)) {
    FUZZ_CHECK(refused->id.is_null() || refused->id.is_number_integer());
    check_line(reply_line(refused->id, Reply::error(refused->why)));
    return 0;
  }
  const auto& request = std::get<BridgeRequest>(parsed);
  static AppState state;
  static const std::vector<Command> table = command_table(state);
  for (const Command& command : table) {
    auto decoded = decode_args(command.name, command.args, JsonBody{request.args, request.repeated_in_args});
    if (auto* error = std::get_if<std::string>(&decoded)) check_line(reply_line(request.id, Reply::error(*error)));
  }
  check_line(reply_line(request.id, Reply::value(request.args)));
  check_line(reply_line(request.id, Reply::error(request.cmd)));
  check_line(event_line(request.cmd, request.args));
  return 0;
}
