/*
 * Checks an installer's Ed25519 signature with OpenSSL before it may be started.
 * check_installer_signature looks up the signature that UpdaterState holds for the downloaded path
 * and makes a private copy. It then verifies that copy through verify_file_signature. verify
 * parses the PEM key, strictly decodes the Base64 signature, maps the file through MappedFile and
 * runs one EVP_DigestVerify call. Each failure becomes an error text rather than an exception.
 */
#include "updater/installer_signature.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/base64.hpp"
#include "updater/updater_state.hpp"

namespace studio {
namespace {

// Ed25519 signatures are always 64 bytes, so any other decoded length is refused before the file
// is opened.
constexpr size_t kEd25519SignatureSize = 64;

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The file's bytes, mapped read-only for as long as it lives.
class MappedFile {
 public:
  // On any failure error_ is set and construction stops there; the destructor still closes the
  // descriptor if it was opened.
  explicit MappedFile(const std::string& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = std::strerror(errno);
      return;
    }
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    if (!S_ISREG(info.st_mode)) {
      error_ = "not a regular file";
      return;
    }
    size_ = static_cast<size_t>(info.st_size);
    // mmap refuses a zero length, so an empty file stays unmapped with no error and is verified as
    // zero bytes.
    if (size_ == 0) return;
    void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (data == MAP_FAILED) {
      error_ = std::strerror(errno);
      return;
    }
    data_ = static_cast<const unsigned char*>(data);
  }
  ~MappedFile() {
    if (data_ != nullptr) munmap(const_cast<unsigned char*>(data_), size_);
    if (fd_ >= 0) close(fd_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const std::optional<std::string>& error() const { return error_; }
  // The empty literal gives EVP_DigestVerify a non-null pointer with size 0 for an empty file.
  const unsigned char* data() const { return data_ != nullptr ? data_ : reinterpret_cast<const unsigned char*>(""); }
  size_t size() const { return size_; }

 private:
  int fd_ = -1;
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
  std::optional<std::string> error_;
};

}  // namespace

namespace {

std::optional<std::string> verify(const std::string& path, const std::string& signature_base64,
                                  const std::string& public_key_pem) {
  if (public_key_pem.empty()) return std::string("no installer verification key is configured");
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())));
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // PEM_read_bio_PUBKEY accepts any key type, so the Ed25519 id is checked separately.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
    return std::string("the installer verification key is not an Ed25519 public key in PEM form");
  const auto signature = base64_decode_strict(signature_base64);
  if (!signature || signature->size() != kEd25519SignatureSize)
    return std::string("the signature is not a Base64 Ed25519 signature");

  const MappedFile file(path);
  if (file.error()) return "cannot read the installer: " + *file.error();
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest, so the digest is null and the whole message goes to
  // EVP_DigestVerify in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return std::string("cannot start the signature check");
  const int verdict = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                                       signature->size(), file.data(), file.size());
  if (verdict != 1) return std::string("the signature does not match the installer");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> verify_file_signature(const std::string& path, const std::string& signature_base64,
                                                 const std::string& public_key_pem) {
  auto outcome = verify(path, signature_base64, public_key_pem);
  ERR_clear_error();  // leave nothing in this thread's queue for the next TLS user
  return outcome;
}

std::variant<InstallerCopy, std::string> check_installer_signature(const std::string& path_text,
                                                                   const std::string& public_key_pem) {
  // No entry means the path did not come from an update download; an empty inner value means the
  // manifest gave no signature. Otherwise the entry holds the Base64 signature.
  const auto entry = UpdaterState::instance().downloaded(path_text);
  if (!entry) return std::string("the file did not come from an update download");
  if (!*entry) return std::string("the update manifest gave no signature for this installer");
  auto copy = copy_installer_privately(path_text);
  if (auto* failed = std::get_if<std::string>(&copy)) return "cannot read the installer: " + *failed;
  // The copy is verified, not path_text, so the bytes checked are the bytes handed back to be
  // started.
  if (auto refused = verify_file_signature(std::get<InstallerCopy>(copy).file(), **entry, public_key_pem))
    return *refused;
  return copy;
}

}  // namespace studio
