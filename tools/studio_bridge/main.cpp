// studio-bridge: the command bridge without a window, as JSON lines over stdio.
//   in:  {"id": <integer>, "cmd": "<name>", "args": <any JSON>}
//   out: {"id": <id>, "ok": true, "value": ...} | {"id": <id>, "ok": false, "error": "..."}
//        {"event": "<name>", "payload": ...}
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "app/bridge.hpp"
#include "app/deployment_config.hpp"
#include "common/restart.hpp"

namespace studio {
namespace {

class StdioHost final : public AppHandle {
 public:
  void write_line(const Json& line) {
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::lock_guard lock(out_mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

  void emit(std::string_view event, const Json& payload) override {
    write_line(Json{{"event", event}, {"payload", payload}});
  }

  [[noreturn]] void restart() override { restart_process(); }

 private:
  std::mutex out_mutex_;
};

Json reply_line(const Json& id, const Reply& reply) {
  if (reply.ok()) return Json{{"id", id}, {"ok", true}, {"value", reply.json()}};
  return Json{{"id", id}, {"ok", false}, {"error", reply.error_text()}};
}

// Why a line is not a request, or nothing when it is one.
std::optional<std::string> request_problem(const Json& line) {
  if (!line.is_object()) return "a request must be a JSON object";
  auto id = line.find("id");
  if (id == line.end() || !(id->is_number_integer() || id->is_number_unsigned())) return "\"id\" must be an integer";
  auto cmd = line.find("cmd");
  if (cmd == line.end() || !cmd->is_string()) return "\"cmd\" must be a string";
  return std::nullopt;
}

int run(int argc, char** argv) {
  remember_command_line(argc, argv);
  std::optional<std::string> config_path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      config_path = argv[++i];
    } else {
      std::cerr << "usage: studio-bridge [--config FILE]\n";
      return 2;
    }
  }

  AppState state;
  const DeploymentConfig config = load_deployment_config(config_path);
  StdioHost host;
  Bridge bridge(host, state, config);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Json request = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded()) {
      host.write_line(Json{{"id", nullptr}, {"ok", false}, {"error", "not JSON"}});
      continue;
    }
    if (auto problem = request_problem(request)) {
      host.write_line(Json{{"id", nullptr}, {"ok", false}, {"error", *problem}});
      continue;
    }
    const Json id = request["id"];
    const std::string name = request["cmd"].get<std::string>();
    Json args = request.contains("args") ? request["args"] : Json::object();
    const bool known = bridge.dispatch(name, std::move(args), [&host, id](const Reply& reply) {
      host.write_line(reply_line(id, reply));
    });
    if (!known) host.write_line(reply_line(id, Reply::error(command_not_found(name))));
  }

  // End of input: stop the terminal session as closing the window does.
  {
    std::lock_guard lock(state.session->mutex);
    stop_session(state.session->session);
  }
  bridge.wait_for_tasks();
  return 0;
}

}  // namespace
}  // namespace studio

int main(int argc, char** argv) { return studio::run(argc, argv); }
