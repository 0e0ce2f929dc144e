#pragma once
// A downloaded installer is checked and started as a private copy: the file in
// the shared temporary folder can be replaced (or turned into a link) between
// any two opens of its path, so its bytes are read once, through a descriptor
// that followed no link, into a folder only this user can enter.
#include <filesystem>
#include <string>
#include <variant>

namespace studio {

class InstallerCopy {
 public:
  explicit InstallerCopy(std::filesystem::path folder, std::filesystem::path file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  InstallerCopy(InstallerCopy&& other) noexcept : folder_(std::move(other.folder_)), file_(std::move(other.file_)) {
    other.folder_.clear();
  }
  InstallerCopy& operator=(InstallerCopy&&) = delete;
  InstallerCopy(const InstallerCopy&) = delete;
  // Removes the copy unless it was kept.
  ~InstallerCopy();

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }
  // A started installer may read itself again (a self-extracting archive
  // does): its copy stays.
  void keep() { folder_.clear(); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

// Copies the plain file at `path` (a link there is not followed) into a new
// folder of mode 0700 in the temporary folder, under the same name, executable
// by its owner alone. The copy, or the system's description of the failure.
[[nodiscard]] std::variant<InstallerCopy, std::string> copy_installer_privately(const std::string& path);

}  // namespace studio
