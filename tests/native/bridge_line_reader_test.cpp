// studio-bridge's input splitting: lines across chunk borders, what stays
// unread, and a long line arriving in tiny pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "bridge/line_reader.hpp"

namespace studio {
namespace {

// A LineReader over a fixed list of chunks.
struct Chunks {
  std::deque<std::string> left;
  long calls = 0;
  LineReader::ReadChunk reader() {
    return [this](char* into, std::size_t size) -> long {
      ++calls;
      if (left.empty()) return 0;
      std::string& front = left.front();
      const std::size_t n = std::min(size, front.size());
      std::memcpy(into, front.data(), n);
      front.erase(0, n);
      if (front.empty()) left.pop_front();
      return static_cast<long>(n);
    };
  }
};

std::vector<std::string> all_lines(LineReader& reader) {
  std::vector<std::string> lines;
  while (auto line = reader.next_line()) lines.push_back(*line);
  return lines;
}

TEST(BridgeLineReader, LinesAcrossChunksInheritedInputAndTheLastLine) {
  Chunks chunks{{"b1\nb", "2", "\n\nlast"}};
  LineReader reader("inherited\npart", chunks.reader());
  EXPECT_EQ(reader.next_line(), "inherited");
  EXPECT_EQ(reader.unread(), "part");
  EXPECT_EQ(reader.next_line(), "partb1");
  EXPECT_EQ(reader.unread(), "b");
  EXPECT_EQ(all_lines(reader), (std::vector<std::string>{"b2", "", "last"}));
  EXPECT_EQ(reader.next_line(), std::nullopt);

  Chunks failing{{"a\nb"}};
  auto read = failing.reader();
  LineReader after_error("",
                         [&](char* into, std::size_t size) { return failing.left.empty() ? -1L : read(into, size); });
  EXPECT_EQ(all_lines(after_error), (std::vector<std::string>{"a", "b"}));
}

// Searching the whole buffer again after every read made a long line cost
// the square of its length; arriving a byte at a time, this one would take
// hours that way.
TEST(BridgeLineReader, LongLineInTinyPiecesIsSearchedOnce) {
  const std::size_t length = 2 * 1024 * 1024;
  Chunks chunks;
  for (std::size_t i = 0; i < length; ++i) chunks.left.emplace_back(1, 'x');
  chunks.left.emplace_back("\nnext\n");
  LineReader reader("", chunks.reader());
  const auto line = reader.next_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), length);
  EXPECT_EQ(reader.next_line(), "next");
  EXPECT_EQ(reader.next_line(), std::nullopt);
}

// A line above the limit hands out its start only; the rest is dropped up to
// its end, wherever the chunks happen to split it, and the next line is whole.
TEST(BridgeLineReader, LinesAboveTheLimitAreCutAndTheRestDropped) {
  using Cut = LineReader::Cut;
  Chunks chunks{{"12345\n123456", "789\nabc", "defghij", "kl\nxy\n", "123456"}};
  LineReader reader("inherited-too-long\n", chunks.reader(), 5);
  const std::pair<std::string, Cut> expected[] = {
      {"inher", Cut::too_long}, {"12345", Cut::none}, {"12345", Cut::too_long},
      {"abcde", Cut::too_long}, {"xy", Cut::none},    {"12345", Cut::too_long},
  };
  for (const auto& [line, cut] : expected) {
    EXPECT_EQ(reader.next_line(), line);
    EXPECT_EQ(reader.cut(), cut) << line;
  }
  EXPECT_EQ(reader.next_line(), std::nullopt);
}

}  // namespace
}  // namespace studio
