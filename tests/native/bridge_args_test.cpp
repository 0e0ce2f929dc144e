// Argument decoding and command-name matching, with the bridge's exact texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/command_table.hpp"
#include "bridge/args.hpp"
#include "device_fixture.hpp"
#include "support/bridge_client.hpp"
#include "support/signal_deaf_program.hpp"

namespace studio::test {
namespace {

// A studio-bridge whose bodies find nothing to act on: an empty deployment
// configuration, an empty home and working directory.
class QuietBridge {
 public:
  // Members are built in declaration order, so dir_ exists before config_ is set; the comma
  // expression first writes "{}" to config.json and then yields that file's path for config_. The
  // client is built last, so its bridge starts with that file already on disk, gets the temporary
  // directory as HOME and working directory, and is pointed at the file by --config.
  QuietBridge()
      : config_((write_file(dir_.path() / "config.json", "{}"), dir_ / "config.json")),
        client_({"HOME=" + dir_.str()}, {"--config", config_}, dir_.str()) {}
  // Returns a reference into this object, so it must not be kept past the QuietBridge that owns
  // it.
  BridgeClient& client() { return client_; }

 private:
  // Declared first so its path is ready for the two members below, and destroyed after them, since
  // members are destroyed in reverse order.
  TempDir dir_;
  // The config path as text, passed to the bridge as the value after --config.
  std::string config_;
  // Declared last because its constructor needs both dir_ and config_ to be set already.
  BridgeClient client_;
};

// One request and the complete error the bridge must answer with; the text is compared in full, so
// any change of wording or punctuation fails the test.
struct Rejected {
  // Sent exactly as written, so case, leading and trailing spaces and the empty name all reach the
  // bridge's name lookup.
  const char* cmd;
  // Parsed by Json::parse inside the test before sending, so every entry must be valid JSON even
  // when it is not an object.
  const char* args;  // JSON text
  const char* error;
};

// Every line is answered by a real studio-bridge; task commands answer from the pool.
const Rejected kRejected[] = {
    // Names are compared exactly.
    {"CMD_GET_APP_VERSION", "{}", "Command CMD_GET_APP_VERSION not found"},
    {"cmd_get_app_Version", "{}", "Command cmd_get_app_Version not found"},
    {"cmd_get_app_version ", "{}", "Command cmd_get_app_version  not found"},
    {" pty_kill", "{}", "Command  pty_kill not found"},
    {"pty_kil", "{}", "Command pty_kil not found"},
    {"", "{}", "Command  not found"},
    {"get_hardware_status", "{}", "Command get_hardware_status not found"},
    // Missing keys; a body that is not an object has no keys.
    {"pty_write", "{}", "invalid args `data` for command `pty_write`: command pty_write missing required key data"},
    {"pty_write", "[\"data\"]",
     "invalid args `data` for command `pty_write`: command pty_write missing required key data"},
    {"pty_write", "null", "invalid args `data` for command `pty_write`: command pty_write missing required key data"},
    {"cmd_open_installer", "{\"filepath\":\"x\"}",
     "invalid args `filePath` for command `cmd_open_installer`: command cmd_open_installer missing required key "
     "filePath"},
    // Every kind of value found where a string is expected.
    {"pty_write", "{\"data\":null}",
     "invalid args `data` for command `pty_write`: invalid type: null, expected a string"},
    {"pty_write", "{\"data\":true}",
     "invalid args `data` for command `pty_write`: invalid type: boolean `true`, expected a string"},
    {"cmd_git_fetch_origin", "{\"lerobotDir\":false}",
     "invalid args `lerobotDir` for command `cmd_git_fetch_origin`: invalid type: boolean `false`, expected a string"},
    {"pty_write", "{\"data\":-1}",
     "invalid args `data` for command `pty_write`: invalid type: integer `-1`, expected a string"},
    {"cmd_check_app_update", "{\"customUrl\":7}",
     "invalid args `customUrl` for command `cmd_check_app_update`: invalid type: integer `7`, expected a string"},
    {"pty_write", "{\"data\":24.0}",
     "invalid args `data` for command `pty_write`: invalid type: floating point `24.0`, expected a string"},
    {"cmd_open_file_folder", "{\"filePath\":1e300}",
     "invalid args `filePath` for command `cmd_open_file_folder`: invalid type: floating point `1e300`, expected a "
     "string"},
    {"pty_write", "{\"data\":[\"a\"]}",
     "invalid args `data` for command `pty_write`: invalid type: sequence, expected a string"},
    {"pty_write", "{\"data\":{\"a\":1}}",
     "invalid args `data` for command `pty_write`: invalid type: map, expected a string"},
    {"cmd_check_software_env", "{\"workspaceDir\":\"/w\",\"lerobotDir\":{}}",
     "invalid args `lerobotDir` for command `cmd_check_software_env`: invalid type: map, expected a string"},
    // u16: range 0..65535 as invalid value; anything written with a fraction or exponent as invalid type.
    {"pty_resize", "{\"rows\":65536,\"cols\":80}",
     "invalid args `rows` for command `pty_resize`: invalid value: integer `65536`, expected u16"},
    {"pty_resize", "{\"rows\":-1,\"cols\":80}",
     "invalid args `rows` for command `pty_resize`: invalid value: integer `-1`, expected u16"},
    {"pty_resize", "{\"rows\":24,\"cols\":18446744073709551615}",
     "invalid args `cols` for command `pty_resize`: invalid value: integer `18446744073709551615`, expected u16"},
    {"pty_resize", "{\"rows\":-9223372036854775808,\"cols\":80}",
     "invalid args `rows` for command `pty_resize`: invalid value: integer `-9223372036854775808`, expected u16"},
    {"pty_resize", "{\"rows\":24.0,\"cols\":80}",
     "invalid args `rows` for command `pty_resize`: invalid type: floating point `24.0`, expected u16"},
    {"pty_resize", "{\"rows\":2.4e1,\"cols\":80}",
     "invalid args `rows` for command `pty_resize`: invalid type: floating point `24.0`, expected u16"},
    {"pty_resize", "{\"rows\":24E0,\"cols\":80}",
     "invalid args `rows` for command `pty_resize`: invalid type: floating point `24.0`, expected u16"},
    {"pty_resize", "{\"rows\":0.5,\"cols\":80}",
     "invalid args `rows` for command `pty_resize`: invalid type: floating point `0.5`, expected u16"},
    {"pty_resize", "{\"rows\":18446744073709551616,\"cols\":80}",
     "invalid args `rows` for command `pty_resize`: invalid type: floating point `1.8446744073709552e19`, expected "
     "u16"},
    {"pty_resize", "{\"rows\":null,\"cols\":80}",
     "invalid args `rows` for command `pty_resize`: invalid type: null, expected u16"},
    {"pty_resize", "{\"rows\":\"24\",\"cols\":80}",
     "invalid args `rows` for command `pty_resize`: invalid type: string \"24\", expected u16"},
    {"pty_resize", "{\"rows\":[24],\"cols\":80}",
     "invalid args `rows` for command `pty_resize`: invalid type: sequence, expected u16"},
    {"pty_resize", "{\"rows\":true,\"cols\":80}",
     "invalid args `rows` for command `pty_resize`: invalid type: boolean `true`, expected u16"},
    // Decoding order: the first failing key in table order wins; later keys are not read.
    {"pty_resize", "{\"cols\":80}",
     "invalid args `rows` for command `pty_resize`: command pty_resize missing required key rows"},
    {"pty_resize", "{\"rows\":24}",
     "invalid args `cols` for command `pty_resize`: command pty_resize missing required key cols"},
    {"pty_resize", "{\"cols\":\"x\",\"rows\":-5}",
     "invalid args `rows` for command `pty_resize`: invalid value: integer `-5`, expected u16"},
    {"cmd_get_hardware_status", "{\"leftPort\":5,\"rightPort\":5}",
     "invalid args `piIp` for command `cmd_get_hardware_status`: command cmd_get_hardware_status missing required key "
     "piIp"},
    {"cmd_get_hardware_status", "{\"piIp\":\"127.0.0.1\",\"leftPort\":null}",
     "invalid args `leftPort` for command `cmd_get_hardware_status`: invalid type: null, expected a string"},
    {"cmd_get_hardware_status", "{\"piIp\":\"127.0.0.1\",\"leftPort\":\"/dev/a\"}",
     "invalid args `rightPort` for command `cmd_get_hardware_status`: command cmd_get_hardware_status missing required "
     "key rightPort"},
    {"cmd_download_and_install_update", "{\"filename\":3}",
     "invalid args `downloadUrl` for command `cmd_download_and_install_update`: command "
     "cmd_download_and_install_update missing required key downloadUrl"},
    {"cmd_download_and_install_update", "{\"downloadUrl\":\"https://127.0.0.1/x\",\"filename\":3}",
     "invalid args `filename` for command `cmd_download_and_install_update`: invalid type: integer `3`, expected a "
     "string"},
    {"cmd_apply_update_and_restart", "{\"filePath\":[]}",
     "invalid args `filePath` for command `cmd_apply_update_and_restart`: invalid type: sequence, expected a string"},
    // Snake_case keys are not the argument keys.
    {"cmd_get_hardware_status", "{\"pi_ip\":\"127.0.0.1\",\"left_port\":\"a\",\"right_port\":\"b\"}",
     "invalid args `piIp` for command `cmd_get_hardware_status`: command cmd_get_hardware_status missing required key "
     "piIp"},
    // Lists: a sequence whose every element is a string; the first other element fails.
    {"pty_spawn", "{\"command\":\"true\",\"args\":[\"a\",1,null],\"rows\":24,\"cols\":80}",
     "invalid args `args` for command `pty_spawn`: invalid type: integer `1`, expected a string"},
    {"pty_spawn", "{\"command\":\"true\",\"args\":[[\"a\"]],\"rows\":24,\"cols\":80}",
     "invalid args `args` for command `pty_spawn`: invalid type: sequence, expected a string"},
    {"pty_spawn", "{\"command\":\"true\",\"args\":\"-c\",\"rows\":24,\"cols\":80}",
     "invalid args `args` for command `pty_spawn`: invalid type: string \"-c\", expected a sequence"},
    {"pty_spawn", "{\"command\":\"true\",\"args\":{},\"rows\":24,\"cols\":80}",
     "invalid args `args` for command `pty_spawn`: invalid type: map, expected a sequence"},
    {"pty_spawn", "{\"command\":7,\"args\":7}",
     "invalid args `command` for command `pty_spawn`: invalid type: integer `7`, expected a string"},
    // A NUL would end a path, program, argument or port name on its way to the system.
    {"pty_spawn", "{\"command\":\"/bin/true\",\"args\":[],\"cwd\":\"/\\u0000x\",\"rows\":24,\"cols\":80}",
     "invalid args `cwd` for command `pty_spawn`: invalid value: string \"/\\0x\", expected a string without NUL "
     "characters"},
    {"pty_spawn", "{\"command\":\"/bin/true\",\"args\":[\"a\",\"-c\\u0000rm\"],\"rows\":24,\"cols\":80}",
     "invalid args `args` for command `pty_spawn`: invalid value: string \"-c\\0rm\", expected a string without NUL "
     "characters"},
    {"pty_spawn", "{\"command\":\"/bin/sh\\u0000x\",\"args\":[],\"rows\":24,\"cols\":80}",
     "invalid args `command` for command `pty_spawn`: invalid value: string \"/bin/sh\\0x\", expected a string without "
     "NUL characters"},
    {"cmd_open_file_folder", "{\"filePath\":\"/tmp/a\\u0000b\"}",
     "invalid args `filePath` for command `cmd_open_file_folder`: invalid value: string \"/tmp/a\\0b\", expected a "
     "string without NUL characters"},
    {"cmd_check_software_env", "{\"configuredPython\":\"\\u0000\"}",
     "invalid args `configuredPython` for command `cmd_check_software_env`: invalid value: string \"\\0\", expected a "
     "string without NUL characters"},
    {"cmd_get_hardware_status",
     "{\"piIp\":\"127.0.0.1\",\"leftPort\":\"/dev/ttyUSB0\\u0000\",\"rightPort\":\"/dev/b\"}",
     "invalid args `leftPort` for command `cmd_get_hardware_status`: invalid value: string \"/dev/ttyUSB0\\0\", "
     "expected a string without NUL characters"},
    // An optional key: absent or null is not given and decoding goes on; other types fail.
    {"pty_spawn", "{\"command\":\"true\",\"args\":[]}",
     "invalid args `rows` for command `pty_spawn`: command pty_spawn missing required key rows"},
    {"pty_spawn", "{\"command\":\"true\",\"args\":[],\"cwd\":null}",
     "invalid args `rows` for command `pty_spawn`: command pty_spawn missing required key rows"},
    {"pty_spawn", "{\"command\":\"true\",\"args\":[],\"cwd\":5,\"rows\":24,\"cols\":80}",
     "invalid args `cwd` for command `pty_spawn`: invalid type: integer `5`, expected a string"},
    // A record argument.
    {"cmd_submit_feedback_report", "{}",
     "invalid args `payload` for command `cmd_submit_feedback_report`: command cmd_submit_feedback_report missing "
     "required key payload"},
    {"cmd_submit_feedback_report", "{\"payload\":\"report\"}",
     "invalid args `payload` for command `cmd_submit_feedback_report`: invalid type: string \"report\", expected "
     "struct FeedbackReportPayload"},
    {"cmd_submit_feedback_report", "{\"payload\":[1]}",
     "invalid args `payload` for command `cmd_submit_feedback_report`: invalid type: integer `1`, expected a string"},
    {"cmd_submit_feedback_report", "{\"payload\":[\"d\",null,\"v\",\"o\"]}",
     "invalid args `payload` for command `cmd_submit_feedback_report`: invalid length 4, expected struct "
     "FeedbackReportPayload with 10 elements"},
    {"cmd_submit_feedback_report", "{\"payload\":{\"description\":\"d\",\"client_version\":\"v\",\"arch\":\"a\"}}",
     "invalid args `payload` for command `cmd_submit_feedback_report`: missing field `os`"},
    {"cmd_submit_feedback_report", "{\"payload\":null}",
     "invalid args `payload` for command `cmd_submit_feedback_report`: invalid type: null, expected struct "
     "FeedbackReportPayload"},
    // A string found is shown in its debug form.
    {"pty_resize", R"({"rows":"a\"b\\c\nd\te\r\u0000f\u0007g'h","cols":80})",
     R"(invalid args `rows` for command `pty_resize`: invalid type: string "a\"b\\c\nd\te\r\0f\u{7}g'h", expected u16)"},
    {"pty_resize", R"({"rows":"行 😀 é","cols":80})",
     R"(invalid args `rows` for command `pty_resize`: invalid type: string "行 😀 é", expected u16)"},
    {"pty_resize", R"({"rows":"\u007f\u00a0\u00ad\u200b\u2028\ue000\ufeffe\u0301","cols":80})",
     R"(invalid args `rows` for command `pty_resize`: invalid type: string "\u{7f}\u{a0}\u{ad}\u{200b}\u{2028}\u{e000}\u{feff}e\u{301}", expected u16)"},
};

// All requests are sent before any reply is read, and replies are then matched by id, so the
// bridge may answer them in any order.
TEST(BridgeArgs, RejectsWithTheExactTexts) {
  QuietBridge bridge;
  // Holds the ids in the table's order, so index i here pairs with kRejected[i] below.
  std::vector<std::int64_t> ids;
  // send returns the id it gave the request; the bridge must keep serving after each rejection for
  // the later ids to be answered.
  for (const auto& c : kRejected) ids.push_back(bridge.client().send(c.cmd, Json::parse(c.args)));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Blocks until the reply with this id arrives, whatever order the replies come in.
    const auto reply = bridge.client().wait_reply(ids[i]);
    // The command and body are added to the failure message so a failing entry can be found in the
    // long table.
    EXPECT_FALSE(reply.ok) << kRejected[i].cmd << " " << kRejected[i].args;
    EXPECT_EQ(reply.error, kRejected[i].error) << kRejected[i].cmd << " " << kRejected[i].args;
  }
  // After dozens of rejected calls the bridge must still shut down normally with exit status 0.
  EXPECT_EQ(bridge.client().close_and_wait(), 0);
}

// The request line is built by hand here, so the number reaches the bridge as written.
TEST(BridgeArgs, NumbersAreShownAsWritten) {
  // Rows is the first key read by pty_resize, so each number written there is what the error
  // reports, and cols 80 is never reached.
  QuietBridge bridge;
  // Each pair is the number exactly as written in the request and the description the bridge must
  // give. For example, 1e15 is shown with all its digits but 1e16 in exponent form, and
  // -9223372036854775809, one below the smallest 64-bit signed integer, is reported as a floating
  // point number.
  const std::pair<const char*, const char*> cases[] = {
      {"-0", "floating point `-0.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"1E2", "floating point `100.0`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"1e16", "floating point `1e16`"},
      {"1e-5", "floating point `0.00001`"},
      {"1e-6", "floating point `1e-6`"},
      {"0.1", "floating point `0.1`"},
      {"123.456", "floating point `123.456`"},
      {"-1.5e-10", "floating point `-1.5e-10`"},
      {"5e-324", "floating point `5e-324`"},
      {"1.7976931348623157e308", "floating point `1.7976931348623157e308`"},
      {"65536", "integer `65536`"},
      {"-9223372036854775809", "floating point `-9.223372036854776e18`"},
  };
  // Incremented before each send, so the cases use ids 1001 to 1014, one per case, and each reply
  // is awaited by its own id.
  std::int64_t id = 1000;
  for (const auto& [number, found] : cases) {
    ++id;
    // The line is assembled as text around the number, so no JSON writer rewrites the number's
    // form before the bridge parses it.
    bridge.client().send_raw_line("{\"id\":" + std::to_string(id) +
                                  ",\"cmd\":\"pty_resize\",\"args\":{\"rows\":" + number + ",\"cols\":80}}");
    const auto reply = bridge.client().wait_reply(id);
    // Integers that do not fit a u16 are reported as an invalid value, and everything else as an
    // invalid type. So "integer `65536`" gives "invalid value: integer `65536`, expected u16",
    // while "floating point `0.1`" gives "invalid type: ...".
    const std::string kind = std::string(found).rfind("integer", 0) == 0 ? "invalid value: " : "invalid type: ";
    EXPECT_EQ(reply.error, "invalid args `rows` for command `pty_resize`: " + kind + found + ", expected u16")
        << number;
  }
}

// "-0" inside a string is text, also after an escaped quote.
TEST(BridgeArgs, NegativeZeroInsideStringsStaysText) {
  // Each request below uses a fixed id and waits for it before the next is sent.
  QuietBridge bridge;
  // A quoted "-0" is a string, so the error reports a string and not a floating point -0.0.
  bridge.client().send_raw_line(R"({"id":1,"cmd":"pty_resize","args":{"rows":"-0","cols":80}})");
  EXPECT_EQ(bridge.client().wait_reply(1).error,
            R"(invalid args `rows` for command `pty_resize`: invalid type: string "-0", expected u16)");
  // The rows string is the four characters quote, minus, zero, backslash, shown again escaped in
  // the error. Cols holds a bare -0, but rows fails first, so cols is never reported.
  bridge.client().send_raw_line(R"({"id":2,"cmd":"pty_resize","args":{"rows":"\"-0\\","cols":-0}})");
  EXPECT_EQ(bridge.client().wait_reply(2).error,
            R"(invalid args `rows` for command `pty_resize`: invalid type: string "\"-0\\", expected u16)");
  // Rows 1 is a valid u16, so cols is read, and an array is rejected as a sequence whatever it
  // contains.
  bridge.client().send_raw_line(R"({"id":3,"cmd":"pty_resize","args":{"rows":1,"cols":[-0,"-0"]}})");
  EXPECT_EQ(bridge.client().wait_reply(3).error,
            R"(invalid args `cols` for command `pty_resize`: invalid type: sequence, expected u16)");
}

// Commands without keys ignore whatever body they get; so do commands for keys they don't read.
TEST(BridgeArgs, UnreadKeysAndBodiesAreIgnored) {
  // Uses the quiet bridge, so commands that need files or devices find nothing to act on.
  QuietBridge bridge;
  // The exact dump of the app-version reply, compared as text, so key order and spacing matter as
  // well as values.
  const std::string version = R"({"version":"0.2.1","name":"Corvanthe Studio","os":"linux","arch":"x86_64"})";
  // An object full of keys other commands use, an array, null, a string and a number are all
  // ignored by a command that reads no key.
  for (const char* body : {R"({"a":1,"version":"9","rows":-1,"payload":null})", "[1,2]", "null", "\"text\"", "3.5"}) {
    const auto reply = bridge.client().call("cmd_get_app_version", Json::parse(body));
    // ASSERT stops the test at the first failing body, since the value check below would then be
    // meaningless.
    ASSERT_TRUE(reply.ok) << body;
    EXPECT_EQ(reply.value.dump(), version) << body;
  }
  // Valid values, extra keys and snake_case look-alikes of optional keys pass decoding.
  for (const auto& [cmd, body] : std::initializer_list<std::pair<const char*, const char*>>{
           {"pty_resize", R"({"rows":0,"cols":0,"extra":[1]})"},
           {"pty_resize", R"({"rows":65535,"cols":1})"},
           {"cmd_git_fetch_origin", R"({"lerobot_dir":5})"},
           {"cmd_git_fetch_origin", R"({"lerobotDir":null})"},
       }) {
    const auto reply = bridge.client().call(cmd, Json::parse(body));
    // The call may still fail for reasons past decoding, such as a missing directory or no
    // terminal to resize. Only an error that starts with "invalid args" counts as a decoding
    // failure here.
    EXPECT_TRUE(reply.ok || reply.error.rfind("invalid args", 0) != 0) << cmd << " " << body << ": " << reply.error;
  }
}

// A rejected call never reaches its body: a running terminal program is left alone.
TEST(BridgeArgs, RejectedCallsChangeNothing) {
  // This test does not use QuietBridge, because it needs a terminal program started through the
  // bridge in a directory of its own.
  const TempDir dir;
  BridgeClient bridge({}, {}, dir.str());
  // Starts, through this bridge, a program that ignores signals and returns its process id.
  const pid_t program = start_signal_deaf_program(bridge, dir.path());
  // Ends the program when the test leaves this scope, also if a check fails early.
  const KillAtEnd cleanup(program);
  // The second element of args is the integer 1, so decoding fails on args before the spawn body
  // could replace the running program.
  const Json bad_spawn = {{"command", "/bin/true"}, {"args", {"x", 1}}, {"rows", 24}, {"cols", 80}};
  EXPECT_EQ(bridge.call("pty_spawn", bad_spawn).error,
            "invalid args `args` for command `pty_spawn`: invalid type: integer `1`, expected a string");
  // In a C++ Json value 24.0 is a double, so rows is rejected as a floating point value, like the
  // parsed 24.0 in the table.
  EXPECT_FALSE(bridge.call("pty_resize", {{"rows", 24.0}, {"cols", 80}}).ok);
  // Wrong case, so the name is not found and no kill body runs.
  EXPECT_FALSE(bridge.call("Pty_kill").ok);
  // A session stop waits for the program, so had any body stopped it, it would be gone by now.
  EXPECT_FALSE(process_ended(program, std::chrono::milliseconds(0)));
  // The terminal session itself still reports the program as running.
  EXPECT_EQ(bridge.call("pty_is_running").value, true);
  // The bridge must still exit with status 0 after the rejected calls.
  EXPECT_EQ(bridge.close_and_wait(), 0);
  // Closing the bridge is expected to end the program within ten seconds.
  EXPECT_TRUE(process_ended(program, std::chrono::seconds(10)));
}

// ---- the decoder itself, with the real command table ----

const Command& command(const std::string& name) {
  // Static, so one AppState and one table are made on the first call and shared by every later
  // lookup in this file.
  static AppState state;
  // Built once from the real command table, so the decoder is tested against the same key lists
  // the bridge uses.
  static const std::vector<Command> table = command_table(state);
  // Linear search with an exact, case-sensitive name match.
  for (const auto& c : table)
    if (c.name == name) return c;
  // An unknown name throws, so a misspelled name in a test fails loudly instead of decoding
  // against an empty key list.
  throw std::runtime_error("no command " + name);
}

Args decoded(const std::string& name, const char* body) {
  // decode_args yields either the decoded Args or the error text.
  auto result = decode_args(name, command(name).args, Json::parse(body));
  // The error text is thrown, so a test that expects success fails with the decoder's own message.
  if (auto* error = std::get_if<std::string>(&result)) throw std::runtime_error(*error);
  return std::get<Args>(result);
}

// A raw-bytes payload stands in for a JSON body and has no keys to read.
TEST(BridgeArgs, RawBytesFailEveryKeyedCommand) {
  // The bytes error names the first key in the command's list, here data.
  EXPECT_EQ(std::get<std::string>(decode_args("pty_write", command("pty_write").args, RawBytes{})),
            "invalid args `data` for command `pty_write`: command pty_write expected a value for key data but the IPC "
            "call used a bytes payload");
  // Optional keys too: the first key already fails.
  EXPECT_EQ(
      std::get<std::string>(decode_args("cmd_check_software_env", command("cmd_check_software_env").args, RawBytes{})),
      "invalid args `workspaceDir` for command `cmd_check_software_env`: command cmd_check_software_env expected a "
      "value for key workspaceDir but the IPC call used a bytes payload");
  // A command without keys reads nothing, so raw bytes do not matter.
  EXPECT_TRUE(std::holds_alternative<Args>(decode_args("pty_kill", command("pty_kill").args, RawBytes{})));
}

// base has no braces, so each case wraps it and may append a cwd key. Rows 0 and cols 65535 are
// the two ends of the u16 range, and args holds an empty string.
TEST(BridgeArgs, OptionalTextAbsentNullAndEmptyDiffer) {
  const char* base = R"("command":"bash","args":["-l",""],"rows":0,"cols":65535)";
  // With cwd absent, optional_text yields nullopt.
  EXPECT_EQ(decoded("pty_spawn", (std::string("{") + base + "}").c_str()).optional_text("cwd"), std::nullopt);
  // A null cwd also yields nullopt, the same as absent.
  EXPECT_EQ(decoded("pty_spawn", (std::string("{") + base + R"(,"cwd":null})").c_str()).optional_text("cwd"),
            std::nullopt);
  // An empty string is a value: it is kept as "" and not folded into nullopt like null.
  const Args with_empty = decoded("pty_spawn", (std::string("{") + base + R"(,"cwd":""})").c_str());
  EXPECT_EQ(with_empty.optional_text("cwd"), std::optional<std::string>(""));
  EXPECT_EQ(with_empty.text("command"), "bash");
  // The list keeps its order and its empty element.
  EXPECT_EQ(with_empty.text_list("args"), (std::vector<std::string>{"-l", ""}));
  EXPECT_EQ(with_empty.u16("rows"), 0);
  EXPECT_EQ(with_empty.u16("cols"), 65535);

  // Keys that differ from lerobotDir only by underscore or case are not matched, so all three
  // optional keys decode as not given.
  const Args none = decoded("cmd_check_software_env", R"({"lerobot_dir":"/x","LerobotDir":"/y"})");
  EXPECT_EQ(none.optional_text("workspaceDir"), std::nullopt);
  EXPECT_EQ(none.optional_text("lerobotDir"), std::nullopt);
  EXPECT_EQ(none.optional_text("configuredPython"), std::nullopt);
  // An empty string is an accepted value for a required text key.
  EXPECT_EQ(decoded("pty_write", R"({"data":""})").text("data"), "");
  // Terminal input is bytes for the program: a NUL is a key like any other.
  EXPECT_EQ(decoded("pty_write", R"({"data":"a\u0000b"})").text("data"), std::string("a\0b", 3));
}

// Bodies built in C++ (not parsed) hold small positive integers as signed numbers.
TEST(BridgeArgs, U16AcceptsSignedAndUnsignedIntegers) {
  // Signed 24, unsigned 24u and a 64-bit 65535, the top of the range, must all be accepted for the
  // same u16 key.
  for (const Json& rows : {Json(24), Json(24u), Json(std::int64_t{65535})}) {
    // The body is built in C++, not parsed, so each number keeps the signed or unsigned type it
    // was made with.
    auto result = decode_args("pty_resize", command("pty_resize").args, Json{{"rows", rows}, {"cols", 80}});
    // The dumped value in the message shows which of the three forms failed.
    ASSERT_TRUE(std::holds_alternative<Args>(result)) << rows.dump();
  }
  // A negative integer is described with its sign and the same "integer" wording.
  EXPECT_EQ(describe_found_value(Json(-3)), "integer `-3`");
  // An unsigned value is described the same way as a signed one, so error texts do not depend on
  // how a body was built.
  EXPECT_EQ(describe_found_value(Json(3u)), "integer `3`");
}

}  // namespace
}  // namespace studio::test
