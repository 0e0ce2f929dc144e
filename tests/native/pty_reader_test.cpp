// The output reader against scripted reads: how bytes become pty-data pieces,
// and how the end of a session is reported.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "pty/pty_reader.hpp"
#include "pty/utf8_chunks.hpp"

namespace studio::test {
namespace {

// `emit` locks, so the record stays consistent even if it is called from more than one thread.
class RecordingApp final : public AppHandle {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.push_back(Json{{"event", event}, {"payload", payload}});
  }
  [[noreturn]] void restart() override { std::abort(); }
  std::mutex mutex;
  std::vector<Json> events;
};

// Hands out the given pieces one per read, then the end of the output.
class ScriptedReader final : public PtyReader {
 public:
  // The pieces are moved into a deque so each read can take the front cheaply. `before_end` runs
  // each time the end is reached, just before `0` is returned.
  explicit ScriptedReader(std::vector<std::string> pieces, std::function<void()> before_end = {})
      : pieces_(pieces.begin(), pieces.end()), before_end_(std::move(before_end)) {}
  // Returns one whole piece per call and `0` for end of output. The check confirms the reader's
  // buffer can hold the piece, because the copy never truncates it.
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    if (pieces_.empty()) {
      if (before_end_) before_end_();
      return 0;
    }
    std::string piece = pieces_.front();
    pieces_.pop_front();
    EXPECT_LE(piece.size(), size);
    std::copy(piece.begin(), piece.end(), buffer);
    return static_cast<std::ptrdiff_t>(piece.size());
  }

 private:
  std::deque<std::string> pieces_;
  std::function<void()> before_end_;
};

// A child that has already exited with `status_`. `try_wait` and `wait` report it immediately, and
// `kill` has nothing to do.
class ExitedChild final : public PtyChild {
 public:
  explicit ExitedChild(std::uint32_t status) : status_(status) {}
  std::optional<std::uint32_t> process_id() const override { return 1; }
  ExitCheck try_wait() override { return {ExitCheck::State::exited, status_}; }
  std::optional<std::uint32_t> wait() override { return status_; }
  std::optional<std::string> kill() override { return std::nullopt; }

 private:
  std::uint32_t status_;
};

struct Session {
  // Starting the counter at 2 and passing 2 to `run_pty_reader` makes this the current session.
  // Raising the counter retires it, which is what `RetiredSessionEmitsNothingMore` relies on.
  std::shared_ptr<std::atomic<std::uint64_t>> counter = std::make_shared<std::atomic<std::uint64_t>>(2);
  std::shared_ptr<ChildSlot> slot = std::make_shared<ChildSlot>();
  RecordingApp app;

  std::vector<Json> run(std::vector<std::string> pieces, std::function<void()> before_end = {}) {
    // The reader runs on this thread until it finishes, so `events` is complete when it is
    // returned.
    run_pty_reader(app, std::make_shared<ScriptedReader>(std::move(pieces), std::move(before_end)), counter, slot, 2);
    return app.events;
  }
};

Json data(const std::string& text) { return Json{{"event", "pty-data"}, {"payload", text}}; }
// Keys are set one by one so the payload's order is `exit_code` then `session_id`, matching what
// the reader emits.
Json exit_event(std::int32_t code, std::uint64_t id) {
  Json payload = Json::object();
  payload["exit_code"] = code;
  payload["session_id"] = id;
  return Json{{"event", "pty-exit"}, {"payload", payload}};
}

// The UTF-8 encoding of U+FFFD, the replacement character that stands in for bytes that are not
// valid UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(PtyReader, TurnsReadsIntoWholeCharacters) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::vector<std::string> texts;
  };
  // Each case shows a piece-splitting rule. An incomplete trailing character is held back until a
  // later read completes it. Text before an invalid byte goes out as its own piece. Once a read
  // holds an invalid byte, a cut-off character after it is replaced at once instead of being held
  // back. Each byte of an encoded surrogate becomes its own replacement. An incomplete character
  // left when the output ends becomes a single replacement in a final piece.
  const std::vector<Case> cases = {
      {"plain text", {"hello"}, {"hello"}},
      {"3-byte character split across reads",
       {"a\xE4\xB8", "\xAD"
                     "b"},
       {"a", "\xE4\xB8\xAD"
             "b"}},
      {"4-byte character in four reads", {"\xF0", "\x9F", "\x98", "\x80"}, {"\xF0\x9F\x98\x80"}},
      {"invalid byte in the middle",
       {"ab\xFF"
        "cd"},
       {"ab", kFffd + "cd"}},
      {"invalid byte then a cut-off character: nothing held back", {"ab\xFF\xE4\xB8"}, {"ab", kFffd + kFffd}},
      {"invalid byte first", {"\xFFxy"}, {kFffd + "xy"}},
      {"surrogate encoding is invalid", {"\xED\xA0\x80"}, {kFffd + kFffd + kFffd}},
      {"output ends inside a character", {"ok\xC3"}, {"ok", kFffd}},
      {"output ends inside a character split across reads", {"\xE4", "\xB8"}, {kFffd}},
  };
  for (const auto& c : cases) {
    Session s;
    s.slot->child = std::make_shared<ExitedChild>(0);
    std::vector<Json> expected;
    for (const auto& t : c.texts) expected.push_back(data(t));
    // Every case ends with the exit report of session 2, with code 0 from the `ExitedChild`.
    expected.push_back(exit_event(0, 2));
    EXPECT_EQ(s.run(c.reads), expected) << c.what;
  }
}

TEST(PtyReader, PendingBytesStayWithinOneCharacter) {
  std::string pending;
  pending = "abc\xE4\xB8";
  // Only the incomplete `\xE4\xB8` stays in `pending`; the complete prefix is returned as one
  // piece.
  EXPECT_EQ(take_utf8_pieces(pending), std::vector<std::string>{"abc"});
  EXPECT_EQ(pending, "\xE4\xB8");
  pending += "\xAD";
  EXPECT_EQ(take_utf8_pieces(pending), std::vector<std::string>{"\xE4\xB8\xAD"});
  EXPECT_TRUE(pending.empty());
}

TEST(PtyReader, ExitCodeIsTheStatusReadAsSigned32Bit) {
  // The unsigned status is reinterpreted bit for bit, so 0xFFFFFFFF becomes -1, and a status with
  // the top bit set becomes a large negative code.
  for (auto [status, code] : std::vector<std::pair<std::uint32_t, std::int32_t>>{
           {0, 0}, {3, 3}, {143, 143}, {0xFFFFFFFFu, -1}, {0xC000013Au, -1073741510}}) {
    Session s;
    s.slot->child = std::make_shared<ExitedChild>(status);
    EXPECT_EQ(s.run({}), std::vector<Json>{exit_event(code, 2)}) << status;
  }
}

TEST(PtyReader, EmptySlotReportsZero) {
  Session s;
  // With no child in the slot there is no status to report, and the exit code is 0.
  EXPECT_EQ(s.run({"x"}), (std::vector<Json>{data("x"), exit_event(0, 2)}));
}

TEST(PtyReader, RetiredSessionEmitsNothingMore) {
  {
    // Stopped while output was still coming: the next piece ends the reader.
    Session s;
    s.slot->child = std::make_shared<ExitedChild>(0);
    auto reader = std::make_shared<ScriptedReader>(std::vector<std::string>{"first", "second"});
    // Every emit also raises the counter, so once `first` goes out, session 2 is no longer
    // current. Reading `second` then ends the reader with no further data and no exit report.
    class StoppingApp final : public AppHandle {
     public:
      explicit StoppingApp(Session& s) : s_(s) {}
      void emit(std::string_view event, const Json& payload) override {
        s_.app.emit(event, payload);
        s_.counter->fetch_add(1);
      }
      [[noreturn]] void restart() override { std::abort(); }
      Session& s_;
    } app(s);
    run_pty_reader(app, reader, s.counter, s.slot, 2);
    EXPECT_EQ(s.app.events, std::vector<Json>{data("first")});
  }
  {
    // Stopped after the output ended: neither the held-back bytes nor the exit go out.
    Session s;
    s.slot->child = std::make_shared<ExitedChild>(0);
    // The counter is raised only when the output ends. The held-back `\xE4` is then neither
    // flushed as a replacement nor followed by an exit report.
    EXPECT_EQ(s.run({"a\xE4"}, [&] { s.counter->fetch_add(1); }), std::vector<Json>{data("a")});
  }
}

}  // namespace
}  // namespace studio::test
