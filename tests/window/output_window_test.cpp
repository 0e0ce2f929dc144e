/*
 * OutputWindow bounds how much output is outstanding toward the page. reserve blocks until the
 * requested amount fits under the capacity, and release hands amounts back. reset returns the
 * count to zero, and open_for_good stops all blocking. Each test blocks a second thread in reserve
 * and uses sleeps to observe that it is still waiting before acting from the main thread.
 */
#include "shell/output_window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace studio {
namespace {

using namespace std::chrono_literals;
const auto always = [] { return true; };

// With 100 of 100 out, a reserve of 30 waits. After releasing 20 it needs 80 + 30 = 110, still too
// much. After 10 more, 70 + 30 fits, and the reader's grant brings the count back to 100.
TEST(OutputWindow, HoldsTheReaderUntilThePageHasWrittenEnough) {
  OutputWindow window(100, 5ms);
  ASSERT_TRUE(window.reserve(60, always));
  ASSERT_TRUE(window.reserve(40, always));
  std::atomic<bool> through = false;
  std::thread reader([&] {
    EXPECT_TRUE(window.reserve(30, always));
    through = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(through) << "100 out of 100 are out: no room for 30";
  window.release(20);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(through) << "80 + 30 is still more than 100";
  window.release(10);
  reader.join();
  EXPECT_EQ(window.in_flight(), 100u);
}

// Releasing 1000 after reserving 500 leaves 0, so the second reserve of 500 again finds the window
// empty and passes.
TEST(OutputWindow, APieceLargerThanTheWindowGoesAloneAndReleasesNeverGoBelowZero) {
  OutputWindow window(10, 5ms);
  ASSERT_TRUE(window.reserve(500, always));
  window.release(1000);
  EXPECT_EQ(window.in_flight(), 0u);
  EXPECT_TRUE(window.reserve(500, always));
}

TEST(OutputWindow, AWaitingReaderLetsGoWhenTheOutputIsNoLongerWantedOrThePageIsGone) {
  OutputWindow window(10, 5ms);
  ASSERT_TRUE(window.reserve(10, always));
  std::atomic<bool> wanted = true;
  // When the predicate turns false, reserve gives up with false and takes nothing, which is why
  // in_flight stays at 10.
  std::thread retired([&] { EXPECT_FALSE(window.reserve(5, [&] { return wanted.load(); })); });
  std::this_thread::sleep_for(20ms);
  wanted = false;  // the session was stopped; no page action comes
  retired.join();
  EXPECT_EQ(window.in_flight(), 10u);

  // A reloaded page starts with nothing out; a closed window blocks no one.
  window.reset();
  EXPECT_EQ(window.in_flight(), 0u);
  ASSERT_TRUE(window.reserve(10, always));
  std::thread closing([&] { EXPECT_TRUE(window.reserve(10, always)); });
  std::this_thread::sleep_for(20ms);
  // This releases the blocked reserve with true, although 10 + 10 exceeds the capacity of 10.
  window.open_for_good();
  closing.join();
}

// utf16_length counts UTF-16 code units: one for each character up to U+FFFF, two for each
// character above it.
TEST(OutputWindow, CountsTextAsThePageDoes) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc\r\n"), 5u);
  EXPECT_EQ(utf16_length("训练中"), 3u);
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80!"), 3u);  // one emoji is a surrogate pair
  EXPECT_EQ(utf16_length("\xEF\xBF\xBD"), 1u);       // U+FFFD
}

}  // namespace
}  // namespace studio
