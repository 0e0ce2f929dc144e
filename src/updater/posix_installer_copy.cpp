/*
 * Makes the private copy of an installer that is then verified and started.
 * copy_installer_privately opens the source without following links or blocking and creates a
 * fresh mkdtemp folder. It copies the bytes into a new owner-only executable file there. The
 * returned InstallerCopy owns that folder, and its destructor removes it while folder_ is set.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/posix_fd.hpp"
#include "updater/installer_copy.hpp"
#include "updater/installer_name.hpp"

namespace studio {
namespace {

std::string os_error() { return std::strerror(errno); }

// Copies everything `from` holds from its start into `to`.
std::optional<std::string> copy_bytes(int from, int to) {
  // One 64 KiB buffer per call. EINTR retries the same call, and a short write resumes from done
  // until the chunk is out.
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error();
    if (n == 0) return std::nullopt;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A zero-byte write ends the copy with "nothing written" instead of retrying.
      if (w <= 0) return w < 0 ? os_error() : std::string("nothing written");
      done += w;
    }
  }
}

}  // namespace

InstallerCopy::~InstallerCopy() {
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

std::variant<InstallerCopy, std::string> copy_installer_privately(const std::string& path) {
  // open takes a C string, so an embedded NUL would cut the path short; it is refused with
  // EINVAL's text.
  if (path.find('\0') != std::string::npos) return std::string(std::strerror(EINVAL));
  // Not blocking: a FIFO or a device at the path must not hold the caller.
  const UniqueFd source(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!source.valid()) return os_error();
  struct stat info {};
  if (fstat(source.get(), &info) != 0) return os_error();
  if (!S_ISREG(info.st_mode)) return std::string("not a regular file");

  std::string folder_template = (installer_temp_folder() / "corvanthe-installer-XXXXXX").string();
  if (mkdtemp(folder_template.data()) == nullptr) return os_error();
  const std::filesystem::path folder = folder_template;
  InstallerCopy copy(folder, folder / std::filesystem::path(path).filename());
  // O_EXCL in a freshly made folder means the name cannot already exist, and mode 0700 lets only
  // the owner run it.
  const UniqueFd target(open(copy.file().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!target.valid() || fchmod(target.get(), 0700) != 0) return os_error();  // whatever the umask
  if (auto failed = copy_bytes(source.get(), target.get())) return *failed;
  return copy;
}

}  // namespace studio
