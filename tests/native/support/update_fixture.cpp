/*
 * Implements the update tests' helpers: an Ed25519 key that OpenSSL holds behind a pimpl,
 * whole-file byte reading and writing, a shell script that records each of its runs, and two
 * pollers. The key signs raw bytes and returns standard Base64, ready for a manifest's signature
 * field. The recording script and wait_for_lines meet through the same record file, one line per
 * run. download_events reads the bridge's recorded events, so a caller clears them before starting
 * the download it wants to see.
 */
#include "support/update_fixture.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace studio::test {

// Keeps OpenSSL types out of the header; the destructor frees the key.
struct SigningKey::Impl {
  EVP_PKEY* key = nullptr;
};

SigningKey::SigningKey() : impl_(std::make_unique<Impl>()) {
  impl_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (impl_->key == nullptr) throw std::runtime_error("cannot make an Ed25519 key");
}

SigningKey::~SigningKey() { EVP_PKEY_free(impl_->key); }

// The PEM text is copied into the string before the BIO is freed, because data points into the
// BIO's own buffer.
std::string SigningKey::public_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, impl_->key);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

std::string SigningKey::sign(const std::string& bytes) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // An Ed25519 signature is exactly 64 bytes.
  unsigned char signature[64];
  size_t length = sizeof signature;
  // No digest is named because Ed25519 signs the whole message in one shot through EVP_DigestSign.
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, impl_->key) != 1 ||
      EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
    throw std::runtime_error("cannot sign");
  EVP_MD_CTX_free(ctx);
  // Base64 of n bytes takes 4·ceil(n/3) characters, and EVP_EncodeBlock also writes a terminator.
  // For 64 bytes that is 4·22 = 88, plus 1 is 89. The resize to its return value, 88, drops the
  // terminator.
  std::string text(4 * ((length + 2) / 3) + 1, '\0');
  text.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), signature, static_cast<int>(length)));
  return text;
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string recording_installer_script(const std::filesystem::path& record, const std::string& tag) {
  // The script appends with >>, so each run adds one line. $0 is the path it was started by.
  return "#!/bin/sh\nline=\"" + tag +
         " $0\"\nfor a in \"$@\"; do line=\"$line $a\"; done\nprintf '%s\\n' \"$line\" >> '" + record.string() + "'\n";
}

std::vector<std::string> wait_for_lines(const std::filesystem::path& record, size_t count,
                                        std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Rereads the whole file every 20 ms. It returns as soon as there are count lines, or returns
  // whatever is there at the deadline.
  for (;;) {
    std::vector<std::string> lines;
    std::istringstream text(read_bytes(record));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<Json> download_events(BridgeClient& bridge, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // skip rises by one with each event examined. The loop stops at the first payload whose status
  // is finished or error, and throws if none comes in time.
  for (size_t skip = 0;; ++skip) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The wait is at least 1 ms, so a deadline that has passed still gets one last wait instead of
    // a zero or negative one.
    auto event = bridge.wait_event("update-download-progress", std::max(left, std::chrono::milliseconds(1)), skip);
    if (!event) throw std::runtime_error("the download did not end");
    const auto status = (*event)["payload"]["status"];
    if (status == "finished" || status == "error") break;
  }
  std::vector<Json> out;
  // This gathers every recorded download event, not only those seen in the loop.
  for (auto& e : bridge.events())
    if (e["event"] == "update-download-progress") out.push_back(e["payload"]);
  return out;
}

}  // namespace studio::test
