// Base64 texts longer than OpenSSL's int lengths reach (2 GiB and more).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "common/base64.hpp"

namespace studio::test {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Free memory as the kernel counts it, in bytes.
std::size_t memory_available() {
  std::ifstream info("/proc/meminfo");
  std::string name;
  std::size_t kib = 0;
  while (info >> name >> kib) {
    if (name == "MemAvailable:") return kib * 1024;
    info.ignore(1 << 10, '\n');
  }
  return 0;
}

// A read-only text of `pieces` MiB that costs two MiB of memory: every MiB
// but the last maps the same page run of `body`, the last one `tail`.
class RepeatedText {
 public:
  RepeatedText(std::size_t pieces, const std::string& body, const std::string& tail) : size_(pieces * kMiB) {
    base_ = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base_ == MAP_FAILED) throw std::runtime_error("cannot reserve the address range");
    const int body_fd = filled_piece(body), tail_fd = filled_piece(tail);
    for (std::size_t i = 0; i < pieces; ++i) {
      void* at = static_cast<char*>(base_) + i * kMiB;
      if (mmap(at, kMiB, PROT_READ, MAP_SHARED | MAP_FIXED, i + 1 < pieces ? body_fd : tail_fd, 0) == MAP_FAILED)
        throw std::runtime_error("cannot map a piece");
    }
    close(body_fd);
    close(tail_fd);
  }
  ~RepeatedText() { munmap(base_, size_); }
  std::string_view view() const { return {static_cast<const char*>(base_), size_}; }

 private:
  // One MiB holding `text` over and over.
  static int filled_piece(const std::string& text) {
    const int fd = memfd_create("base64-piece", MFD_CLOEXEC);
    std::string piece;
    while (piece.size() < kMiB) piece += text;
    piece.resize(kMiB);
    if (fd < 0 || write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
      throw std::runtime_error("cannot fill a piece");
    return fd;
  }
  void* base_;
  std::size_t size_;
};

TEST(Base64, TextsBeyondTwoGibibytesDecodeWhole) {
  // The decoded bytes (three quarters of the text) are held in full.
  if (memory_available() < 4096 * kMiB) GTEST_SKIP() << "needs 4 GiB of free memory";
  const std::size_t pieces = 2049;  // 2 GiB and one MiB of text
  std::string tail(kMiB, '\0');
  for (std::size_t i = 0; i + 4 <= kMiB; i += 4) tail.replace(i, 4, "QUJD");
  tail.replace(kMiB - 4, 4, "QQ==");
  const RepeatedText text(pieces, "QUJD", tail);

  const auto decoded = base64_decode_strict(text.view());
  ASSERT_TRUE(decoded.has_value());
  const std::size_t groups = pieces * kMiB / 4;
  ASSERT_EQ(decoded->size(), 3 * groups - 2);
  std::string expected;
  while (expected.size() < 3 * kMiB) expected += "ABC";
  const std::string_view bytes(*decoded);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += expected.size()) {
    const auto piece = bytes.substr(i, std::min(expected.size(), bytes.size() - 1 - i));
    ASSERT_EQ(piece, std::string_view(expected).substr(0, piece.size())) << "from byte " << i;
  }
  EXPECT_EQ(decoded->back(), 'A');
}

}  // namespace
}  // namespace studio::test
