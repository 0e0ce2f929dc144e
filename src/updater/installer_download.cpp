#include "updater/installer_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/http_client.hpp"
#include "updater/installer_start.hpp"
#include "updater/updater_state.hpp"

namespace studio {
namespace {

constexpr const char* kEvent = "update-download-progress";
constexpr const char* kUserAgent = "CorvantheStudio-Updater";

std::string progress_message(double percent) {
  char number[32];  // with a point whatever the locale (the window sets the user's)
  const auto end = std::to_chars(number, number + sizeof number, percent, std::chars_format::fixed, 1).ptr;
  return "正在下载更新包... (" + std::string(number, end) + "%)";
}

// Opens the target for writing, emptying it. The temporary folder is shared
// with other users, so a link or a file that is not our own is never written
// through: it could point at another file or be read or changed by someone
// else before the installer is checked and started. The open does not block,
// so a FIFO or a device there is refused rather than waited on. While open,
// the file counts as being written (see UpdaterState).
class TargetFile {
 public:
  TargetFile(const std::filesystem::path& path, std::string path_text) : path_text_(std::move(path_text)) {
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = std::strerror(errno);
      return;
    }
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
      error_ = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != geteuid()) {
      error_ = "the existing file is not a plain file of this user";
    } else if (ftruncate(fd_, 0) != 0 || fchmod(fd_, info.st_mode & 0700) != 0) {
      error_ = std::strerror(errno);
    }
    if (error_) {
      close(fd_);
      fd_ = -1;
      return;
    }
    UpdaterState::instance().writing_started(path_text_);
  }
  ~TargetFile() {
    if (fd_ < 0) return;
    UpdaterState::instance().writing_ended(path_text_);  // by the time anyone sees the file closed
    close(fd_);
  }
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }

  // Writes all of `bytes` (repeating interrupted writes); the system's
  // description on failure.
  [[nodiscard]] std::optional<std::string> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::string(n < 0 ? std::strerror(errno) : "nothing written");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return std::nullopt;
  }

 private:
  std::string path_text_;
  int fd_ = -1;
  std::optional<std::string> error_;
};

}  // namespace

Json update_progress(std::uint64_t downloaded, std::uint64_t total, double percent, const std::string& status,
                     const std::optional<std::string>& message, const std::optional<std::string>& file_path) {
  return Json{{"downloaded_bytes", downloaded},
              {"total_bytes", total},
              {"percent", std::isfinite(percent) ? Json(percent) : Json(nullptr)},
              {"status", status},
              {"message", message ? Json(*message) : Json(nullptr)},
              {"file_path", file_path ? Json(*file_path) : Json(nullptr)}};
}

void emit_update_progress(AppHandle& app, std::uint64_t downloaded, std::uint64_t total, double percent,
                          const std::string& status, const std::optional<std::string>& message,
                          const std::optional<std::string>& file_path) {
  try {
    app.emit(kEvent, update_progress(downloaded, total, percent, status, message, file_path));
  } catch (...) {
    // A page that cannot be told is no reason to stop the download.
  }
}

std::uint64_t parse_content_length(const std::optional<std::string>& value) {
  if (!value) return 0;
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return error == std::errc() && end == digits.data() + digits.size() ? n : 0;
}

void download_update_package(const UpdateDownloadJob& job) {
  AppHandle& app = job.app;
  emit_update_progress(app, 0, 0, 0.0, "downloading", "正在连接更新服务器...", std::nullopt);

  std::optional<TargetFile> file;
  std::uint64_t total = 0;
  std::uint64_t downloaded = 0;
  double last_percent = -1.0;
  bool reported = false;  // an error event already went out

  auto open_target = [&] {
    file.emplace(job.target, job.target_text);
    if (!file->error()) return true;
    emit_update_progress(app, 0, 0, 0.0, "error", "创建临时更新文件失败: " + *file->error(), std::nullopt);
    reported = true;
    return false;  // the reply is released unread
  };
  const HttpStream stream{
      [&](const HttpResponseHead& head) {
        total = parse_content_length(find_header(head.headers, "Content-Length"));
        return open_target();
      },
      [&](std::string_view chunk) {
        if (!file && !open_target()) return false;
        if (auto failed = file->write_all(chunk)) {
          emit_update_progress(app, downloaded, total, 0.0, "error", "写入更新文件失败: " + *failed, std::nullopt);
          reported = true;
          return false;
        }
        downloaded += chunk.size();
        const double percent =
            total > 0 ? std::min(100.0, static_cast<double>(downloaded) / static_cast<double>(total) * 100.0) : 0.0;
        if (percent - last_percent >= 1.0 || downloaded == total) {
          last_percent = percent;
          emit_update_progress(app, downloaded, total, percent, "downloading", progress_message(percent), std::nullopt);
        }
        return true;
      }};

  const auto error = http_get_streamed(job.url, {{"User-Agent", kUserAgent}}, stream);
  if (error) {
    if (reported) return;
    if (error->stage == HttpError::Stage::request)
      emit_update_progress(app, 0, 0, 0.0, "error", "下载连接失败: " + error->message, std::nullopt);
    else emit_update_progress(app, downloaded, total, 0.0, "error", "读取下载流异常: " + error->message, std::nullopt);
    return;
  }
  if (!file && !open_target()) return;
  emit_update_progress(app, downloaded, total, 100.0, "finished", "下载完成，正在自动唤起安装程序...", job.target_text);
  // Started while the file is still open for writing, as on every platform:
  // a file being written is not started, so this start fails and the
  // installation comes from the apply step.
  (void)open_installer(job.target_text, job.verification_key);
  file.reset();
}

}  // namespace studio
