// Window rules that need no display: the link opener, request lines from the
// page, and the application context.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bridge/request_line.hpp"
#include "shell/app_context.hpp"
#include "shell/capability.hpp"
#include "shell/delivery_script.hpp"
#include "shell/drawing_device.hpp"

namespace studio {
const EmbeddedBundle& fixture_bundle();
}

namespace {
using namespace studio;

TEST(LinkOpener, OnlyLinksForAnotherWindowWithAllowedSchemesLeaveTheWindow) {
  const auto cap = main_window_capability();
  constexpr auto origin = "studio://localhost";
  using V = NavigationVerdict;
  struct Case {
    LinkClick click;
    V verdict;
  } cases[] = {
      // Our own page stays in the window.
      {{"studio://localhost/", false, false, false, false, false, false}, V::follow},
      {{"studio://localhost/assets/x.js?a#b", false, false, false, false, false, true}, V::follow},
      {{"studio://localhost", false, false, false, false, false, false}, V::follow},
      {{"studio://localhost.evil.example/", false, false, false, false, false, true}, V::ignore},
      // Other origins never load in the window.
      {{"https://example.com/", false, false, false, false, false, true}, V::ignore},
      {{"file:///etc/passwd", false, false, false, false, false, false}, V::ignore},
      // target _blank, or Ctrl/Shift without Meta/Alt, goes to the system when the scheme is allowed.
      {{"https://example.com/", true, false, false, false, false, true}, V::open_with_system},
      {{"http://example.com/", false, true, false, false, false, true}, V::open_with_system},
      {{"mailto:a@example.com", false, false, true, false, false, true}, V::open_with_system},
      {{"tel:+123", true, false, false, false, false, true}, V::open_with_system},
      {{"https://example.com/", false, true, false, true, false, true}, V::ignore},  // Ctrl+Meta
      {{"https://example.com/", false, false, true, false, true, true}, V::ignore},  // Shift+Alt
      {{"file:///etc/passwd", true, false, false, false, false, true}, V::ignore},
      {{"javascript:alert(1)", true, false, false, false, false, true}, V::ignore},
      {{"https:", true, false, false, false, false, true}, V::ignore},
      {{"studio://localhost/", true, false, false, false, false, true}, V::ignore},  // no second window of ours
      // window.open() and script navigations are no link clicks.
      {{"https://example.com/", true, false, false, false, false, false}, V::ignore},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_navigation(c.click, origin, cap), c.verdict)
        << c.click.uri << " blank=" << c.click.target_blank << " ctrl=" << c.click.ctrl << " shift=" << c.click.shift;
}

TEST(RequestLine, WellFormedRequests) {
  auto r = std::get<BridgeRequest>(parse_bridge_request(R"({"id":7,"cmd":"cmd_get_app_version"})"));
  EXPECT_EQ(r.id, 7);
  EXPECT_EQ(r.cmd, "cmd_get_app_version");
  EXPECT_EQ(r.args, Json::object());
  r = std::get<BridgeRequest>(
      parse_bridge_request(R"({"cmd":"pty_write","args":{"data":"x"},"id":18446744073709551615})"));
  EXPECT_EQ(r.args.dump(), R"({"data":"x"})");
  EXPECT_EQ(r.id.get<std::uint64_t>(), 18446744073709551615ull);
}

// A refused line is answered under its id whenever one can be read from it,
// so the call that sent it does not wait for good.
TEST(RequestLine, MalformedMessagesAreRefusedWithAReasonAndTheirIdWhereItCanBeRead) {
  const std::pair<std::string, Json> cases[] = {
      {"", nullptr},
      {"not json", nullptr},
      {"[1,2]", nullptr},
      {"\"text\"", nullptr},
      {R"({"cmd":"x"})", nullptr},
      {R"({"id":"1","cmd":"x"})", nullptr},
      {R"({"id":1.5,"cmd":"x"})", nullptr},
      {R"({"id":-0,"cmd":"x"})", nullptr},
      {R"({"id":null,"cmd":"x"})", nullptr},
      {R"({"args":{"id":4},"cmd":5})", nullptr},  // not the top level's
      {R"({"id":1})", 1},
      {R"({"id":1,"cmd":5})", 1},
      {R"({"id":2,"cmd":"x")", 2},                                                      // cut short
      {R"({"id":3,"cmd":"x","args":{"n":1e400}})", 3},                                  // a number out of range
      {"{\"id\":4,\"cmd\":\"x\",\"args\":\"\xff\"}", 4},                                // not UTF-8
      {R"({"id":5,"args":)" + std::string(300, '[') + std::string(300, ']') + "}", 5},  // nested too deep
      {R"({"id":6,"cmd":"x","id":"7"})", nullptr},                                      // the last id counts
  };
  for (const auto& [line, id] : cases) {
    const auto parsed = parse_bridge_request(line);
    ASSERT_TRUE(std::holds_alternative<RefusedLine>(parsed)) << line;
    EXPECT_EQ(std::get<RefusedLine>(parsed).id, id) << line;
    EXPECT_FALSE(std::get<RefusedLine>(parsed).why.empty()) << line;
  }
}

// A page's JSON.stringify writes a lone surrogate as an escape, which the
// JSON reader refuses: it is read as U+FFFD; pairs stay what they are.
TEST(RequestLine, LoneSurrogatesReadAsReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(a\ud800b)", "a\uFFFDb"},
      {R"(\uDFFF)", "\uFFFD"},
      {R"(\udc00\ud800)", "\uFFFD\uFFFD"},
      {R"(\ud83d\ude00)", "\U0001F600"},
      {R"(\ud800\ud83d\ude00)", "\uFFFD\U0001F600"},
      {R"(\ud83d\ude00\ude00)", "\U0001F600\uFFFD"},
      {R"(\\ud800)", "\\ud800"},  // an escaped backslash, then plain text
      {R"(\\\ud800)", "\\\uFFFD"},
  };
  for (const auto& [escaped, text] : cases) {
    const std::string line = R"({"id":1,"cmd":"pty_write","args":{"data":")" + escaped + R"("}})";
    const auto parsed = parse_bridge_request(line);
    ASSERT_TRUE(std::holds_alternative<BridgeRequest>(parsed)) << line << ": " << std::get<RefusedLine>(parsed).why;
    EXPECT_EQ(std::get<BridgeRequest>(parsed).args["data"], text) << line;
  }
}

// Names given twice count with their last value wherever they are looked up;
// the repeats inside the arguments are recorded beside them, for the record
// decoders that refuse them.
TEST(RequestLine, RepeatedNamesCountWithTheirLastValue) {
  const auto parsed =
      parse_bridge_request(R"({"id":1,"cmd":"a","args":{"k":1,"j":2,"k":{"x":1,"x":2}},"id":2,"cmd":"b"})");
  ASSERT_TRUE(std::holds_alternative<BridgeRequest>(parsed));
  const auto& request = std::get<BridgeRequest>(parsed);
  EXPECT_EQ(request.id, 2);
  EXPECT_EQ(request.cmd, "b");
  EXPECT_EQ(request.args.dump(), R"({"k":{"x":2},"j":2})");
  EXPECT_EQ(request.args["k"]["x"], 2);
  EXPECT_EQ(request.args.find("k")->find("x").value(), 2);
  ASSERT_EQ(request.repeated_in_args.size(), 2u);
  const auto& inner = request.repeated_in_args[1];
  EXPECT_EQ(inner.object, "/k");
  EXPECT_EQ(inner.name, "x");
  EXPECT_EQ(inner.position, 1u);
  EXPECT_EQ(inner.replaced, 1);
  const auto& outer = request.repeated_in_args[0];
  EXPECT_EQ(outer.object, "");
  EXPECT_EQ(outer.name, "k");
  EXPECT_EQ(outer.position, 2u);
  EXPECT_EQ(outer.replaced, 1);
}

TEST(RequestLine, RepliesAndEventsAreOneCompactLine) {
  EXPECT_EQ(reply_line(3, Reply::value(Json{{"b", 1}, {"a", 2}})), R"({"id":3,"ok":true,"value":{"b":1,"a":2}})");
  EXPECT_EQ(reply_line(4, Reply::null()), R"({"id":4,"ok":true,"value":null})");
  EXPECT_EQ(reply_line(5, Reply::error("Command x not found")), R"({"id":5,"ok":false,"error":"Command x not found"})");
  EXPECT_EQ(event_line("pty-data", "a\nb\u2028\"</script>"),
            "{\"event\":\"pty-data\",\"payload\":\"a\\nb\u2028\\\"</script>\"}");
  // Invalid UTF-8 from a program's output must not break the line.
  EXPECT_EQ(event_line("pty-data", std::string("ok\xff")), "{\"event\":\"pty-data\",\"payload\":\"ok\xef\xbf\xbd\"}");
}

TEST(Delivery, OneCallCarriesATurnsItemsInOrderWithRunsOfOutputMerged) {
  const std::vector<PageItem> items{{.output = false, .text = R"({"id":1})"}, {.output = true, .text = "x"}};
  EXPECT_EQ(delivery_function(items),
            "const b=window.__studioBridge;b.receive(JSON.parse(a0));b.receive({event:'pty-data',payload:a1});");
  EXPECT_EQ(delivery_argument(12), "a12");
  // Output joins output, text as it stands.
  PageItem last{.output = true, .text = "a\"b\n"};
  PageItem next{.output = true, .text = "中\u2028"};
  EXPECT_TRUE(merge_output(last, next));
  EXPECT_EQ(last.text, "a\"b\n中\u2028");
  // Only output joins output: replies, exits and other events keep their place.
  for (const auto& [a, b] : std::vector<std::pair<PageItem, PageItem>>{
           {{.output = true, .text = "a"}, {.output = false, .text = event_line("pty-exit", Json{{"exit_code", 0}})}},
           {{.output = false, .text = event_line("pty-exit", Json{{"exit_code", 0}})}, {.output = true, .text = "a"}},
           {{.output = false, .text = reply_line(1, Reply::value("x"))}, {.output = true, .text = "a"}}}) {
    PageItem kept = a;
    PageItem added = b;
    EXPECT_FALSE(merge_output(kept, added)) << a.text << " + " << b.text;
    EXPECT_EQ(kept.text, a.text);
  }
  // A NUL cannot travel in the call's string argument: such output goes as a line.
  EXPECT_TRUE(output_travels_as_text("plain \x1b[1mtext\x1b[0m"));
  EXPECT_FALSE(output_travels_as_text(std::string("a\0b", 3)));
}

TEST(DrawingDevice, OnlyARenderNodeCountsAsAGpu) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("drawing-device-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "with-gpu");
  std::filesystem::create_directories(root / "display-only");
  std::ofstream(root / "with-gpu" / "card0");
  std::ofstream(root / "with-gpu" / "renderD128");
  std::ofstream(root / "display-only" / "card0");
  EXPECT_TRUE(has_render_node(root / "with-gpu"));
  EXPECT_FALSE(has_render_node(root / "display-only"));
  EXPECT_FALSE(has_render_node(root / "missing"));
  std::filesystem::remove_all(root);
}

TEST(AppContext, ConfigurationOfWindowMain) {
  const AppConfig config = app_config();
  EXPECT_EQ(config.product_name, "Corvanthe Studio");
  EXPECT_EQ(config.identifier, "com.corvanthe.studio");
  EXPECT_EQ(config.version, "0.2.1");
  EXPECT_FALSE(config.content_security_policy);
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Corvanthe Studio - 具身智能工作台");
  EXPECT_EQ(w.title.size(), 40u);
  EXPECT_EQ(std::make_tuple(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1200, 820, 960, 640));
  EXPECT_FALSE(w.centered);
  EXPECT_TRUE(w.visible && w.focused && w.resizable && w.decorations);
}

TEST(AppContext, VersionParse) {
  auto v = parse_semver("0.2.1");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::make_tuple(v->major, v->minor, v->patch), std::make_tuple(0u, 2u, 1u));
  EXPECT_TRUE(v->pre.empty() && v->build.empty());
  v = parse_semver("1.10.0-rc.1+b5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "b5");
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1..3", "-1.2.3"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(AppContext, WindowIconsDecodedSmallestFirstBrokenOnesLeftOut) {
  const auto& bundle = fixture_bundle();
  const AppContext ctx = build_app_context(EmbeddedAssetTable(bundle.page_files), bundle.window_icons);
  ASSERT_EQ(bundle.window_icons.size(), 3u);  // 16, 24 (broken), 32
  ASSERT_EQ(ctx.window_icons.size(), 2u);
  EXPECT_EQ(ctx.window_icons[0].width, 16);
  EXPECT_EQ(ctx.window_icons[1].width, 32);
  for (const auto& icon : ctx.window_icons) {
    EXPECT_EQ(icon.rgba.size(), static_cast<size_t>(icon.width * icon.height * 4));
    bool any_opaque = false, any_clear = false;
    for (size_t i = 3; i < icon.rgba.size(); i += 4) (icon.rgba[i] ? any_opaque : any_clear) = true;
    EXPECT_TRUE(any_opaque && any_clear) << "a word-mark on a transparent background";
  }
  EXPECT_EQ(ctx.package.version.minor, 2u);
  EXPECT_EQ(ctx.capability.opener_url_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

}  // namespace
