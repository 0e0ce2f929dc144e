// Numbers in the core's texts read the same under any locale. The window's
// toolkit takes the locale from the environment (setlocale(LC_ALL, "")), so
// these tests set a German one, whose decimal separator is a comma, that way.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bridge/args.hpp"
#include "bridge/request_line.hpp"
#include "common/child_process.hpp"
#include "common/http_client.hpp"
#include "support/http_test_server.hpp"
#include "support/update_fixture.hpp"
#include "updater/installer_download.hpp"

namespace studio {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the length of a test.
class ScopedVariable {
 public:
  // Keeps the variable's earlier value, if it had one, before overwriting it; the text is copied
  // because the pointer `getenv` returns may not stay valid after `setenv`.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that was unset before the test is removed again rather than left behind with the
  // test's value.
  ~ScopedVariable() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  // Copying is refused so that each saved value is restored by exactly one destructor.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; every use here passes a string
  // literal or a constant.
  const char* name_;
  // Empty means the variable was unset, which differs from having been set to an empty string.
  std::optional<std::string> old_;
};

// The three `ScopedVariable` members are built before `SetUp` runs, so `LOCPATH`, `LC_ALL` and
// `LANG` are already in place when `SetUp` calls `setlocale(LC_ALL, "")`. They are destroyed after
// `TearDown`, so the process locale is put back before the environment is.
class GermanLocale : public ::testing::Test {
 protected:
  // de_DE.UTF-8 built from the system's locale sources into a folder of the tests' own.
  static void SetUpTestSuite() {
    // The locale is built once per suite into its own temporary folder. `built_` keeps the run's
    // result so that each test's `SetUp` can show why it failed.
    locales_ = new fs::path(test::make_temp_folder("studio-locales"));
    built_ = run_child("localedef", {"-i", "de_DE", "-f", "UTF-8", (*locales_ / "de_DE.UTF-8").string()},
                       std::chrono::minutes(2));
  }
  // Errors while removing the folder are swallowed through `ec`, so a cleanup failure never fails
  // the suite.
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*locales_, ec);
    delete locales_;
  }

  void SetUp() override {
    ASSERT_TRUE(fs::exists(*locales_ / "de_DE.UTF-8"))
        << "localedef could not build de_DE.UTF-8 (the Debian package locales holds its sources): " << built_.err;
    // The current locale's name is copied into a `std::string`, because the text `setlocale`
    // returns can be overwritten by the next call.
    saved_ = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
    // Without this check a machine lacking the German locale would leave the point as the
    // separator, and every test below would pass without testing anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the German locale did not take effect";
  }
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

  static inline fs::path* locales_ = nullptr;
  static inline ChildRun built_;
  // This initializer reads `locales_`, which is only valid because `SetUpTestSuite` runs before
  // any fixture object is constructed.
  ScopedVariable locale_path_{"LOCPATH", locales_->string()};
  ScopedVariable all_{"LC_ALL", "de_DE.UTF-8"};
  ScopedVariable lang_{"LANG", "de_DE.UTF-8"};
  std::string saved_;
};

// Each emitted event is stored as the exact line `event_line` writes, so the tests check the
// formatted text rather than a parsed value.
class EventRecorder final : public AppHandle {
 public:
  void emit(std::string_view event, const Json& payload) override { lines.push_back(event_line(event, payload)); }
  [[noreturn]] void restart() override { std::abort(); }
  std::vector<std::string> lines;
};

TEST_F(GermanLocale, DownloadProgressTextsUseAPoint) {
  test::HttpTestServer https;
  const fs::path folder = https.folder();
  // A 3,000,000-byte body is large enough to produce several progress events before the final one.
  test::write_bytes(folder / "body", std::string(3'000'000, 'x'));
  https.set_routes({{"/next.run", {{"body_file", (folder / "body").string()}}}});
  // Points the client at the test server's certificate authority, so the HTTPS download is
  // accepted.
  ScopedVariable ca(kHttpTestCaFileVariable, test::HttpTestServer::ca_file());
  EventRecorder app;
  download_update_package({app, https.url("/next.run"), folder / "next.run", (folder / "next.run").string(), ""});

  std::vector<std::string> progress;
  for (const auto& line : app.lines) {
    const Json payload = Json::parse(line)["payload"];
    // Only downloading events that have received bytes are collected; their messages carry a
    // percentage.
    if (payload["status"] == "downloading" && payload["downloaded_bytes"] != 0) progress.push_back(payload["message"]);
  }
  // At least two are required so that both an intermediate message and the final one are checked;
  // on failure the first recorded line is shown.
  ASSERT_GE(progress.size(), 2u) << app.lines.front();
  for (const auto& text : progress) {
    EXPECT_TRUE(text.starts_with("正在下载更新包... (") && text.ends_with("%)")) << text;
    // A comma anywhere in the message would mean the German decimal separator leaked into the
    // formatting.
    EXPECT_EQ(text.find(','), std::string::npos) << text;
  }
  EXPECT_EQ(progress.back(), "正在下载更新包... (100.0%)");
}

// A fraction is read from a request, shown in an error message and written into an event. All
// three must keep `.` under the German locale, for example `2.5` and `12.5`, never `2,5`.
TEST_F(GermanLocale, FractionsInRequestsAndEventsKeepTheirPoint) {
  // Read from a request line, then named in the bridge's error text.
  auto request = parse_bridge_request(R"({"id": 1, "cmd": "pty_resize", "args": {"rows": 2.5, "cols": 80}})");
  ASSERT_TRUE(std::holds_alternative<BridgeRequest>(request)) << std::get<RefusedLine>(request).why;
  const auto decoded = decode_args("pty_resize", {{"rows", ArgKind::u16}, {"cols", ArgKind::u16}},
                                   ArgBody{std::get<BridgeRequest>(request).args});
  ASSERT_TRUE(std::holds_alternative<std::string>(decoded));
  EXPECT_EQ(std::get<std::string>(decoded),
            "invalid args `rows` for command `pty_resize`: invalid type: floating point `2.5`, expected u16");
  // Written into an event line.
  const Json progress = update_progress(1, 8, 12.5, "downloading", std::nullopt, std::nullopt);
  // The expected line also fixes the payload key order, and shows that the two `std::nullopt`
  // arguments are written as `null`.
  EXPECT_EQ(event_line("update-download-progress", progress),
            R"({"event":"update-download-progress","payload":{"downloaded_bytes":1,"total_bytes":8,"percent":12.5,)"
            R"("status":"downloading","message":null,"file_path":null}})");
}

}  // namespace
}  // namespace studio
