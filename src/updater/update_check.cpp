/*
 * Fetches the update manifest over HTTP with a bounded body, parses it, and builds the JSON reply
 * record. check_for_update picks the address, turns each failure stage into a message, then lets
 * choose_download walk update_platform_keys in order. A chosen address goes to UpdaterState with
 * its signature before the reply is returned. Every reply, failed or not, is built by result and
 * carries the same eight keys.
 */
#include "updater/update_check.hpp"

#include "common/app_identity.hpp"
#include "common/http_client.hpp"
#include "common/utf8.hpp"
#include "updater/updater_state.hpp"
#include "updater/version_rules.hpp"

namespace studio {
namespace {

// A manifest holds a version, a date, release notes and a few platform
// entries (an address and an 88-character signature each): a few kilobytes,
// tens with long notes. A body past this bound is no manifest, and is not
// read on: it would only cost memory and time.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

// Text made only of Unicode white space counts as absent. This holds for addresses from the caller
// and from the manifest alike.
bool blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// An absent value becomes JSON null, so the key is still present in the reply.
Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json result(bool has_update, const std::string& latest, const std::string& notes, const std::string& pub_date,
            const std::optional<std::string>& download_url, const std::string& platform_key,
            const std::optional<std::string>& error) {
  return Json{{"has_update", has_update},     {"current_version", kAppVersion},
              {"latest_version", latest},     {"notes", notes},
              {"pub_date", pub_date},         {"download_url", nullable(download_url)},
              {"platform_key", platform_key}, {"error", nullable(error)}};
}

Json failure(const std::string& error) {
  // Failures report no version, notes or date, and report the first platform key, e.g.
  // "linux-x86_64" on 64-bit x86 Linux.
  return result(false, "", "", "", std::nullopt, update_platform_keys()[0], error);
}

}  // namespace

// The keys are chosen at compile time. The function-local static keeps the returned reference
// valid for the whole run. A build for any other architecture stops with an error.
const std::array<const char*, 2>& update_platform_keys() {
#if defined(_WIN32)
#define STUDIO_OS_PREFIX "windows-"
#else
#define STUDIO_OS_PREFIX "linux-"
#endif
  // The architecture as the system information names it, then its other usual name.
#if defined(__x86_64__) || defined(_M_X64)
  static const std::array<const char*, 2> keys = {STUDIO_OS_PREFIX "x86_64", STUDIO_OS_PREFIX "x64"};
#elif defined(__aarch64__) || defined(_M_ARM64)
  static const std::array<const char*, 2> keys = {STUDIO_OS_PREFIX "aarch64", STUDIO_OS_PREFIX "arm64"};
#elif defined(__i386__) || defined(_M_IX86)
  static const std::array<const char*, 2> keys = {STUDIO_OS_PREFIX "x86", STUDIO_OS_PREFIX "i686"};
#elif defined(__arm__) || defined(_M_ARM)
  static const std::array<const char*, 2> keys = {STUDIO_OS_PREFIX "arm", STUDIO_OS_PREFIX "armv7"};
#elif defined(__riscv) && __riscv_xlen == 64
  static const std::array<const char*, 2> keys = {STUDIO_OS_PREFIX "riscv64", STUDIO_OS_PREFIX "riscv64gc"};
#else
#error "unknown target architecture"
#endif
#undef STUDIO_OS_PREFIX
  return keys;
}

DownloadChoice choose_download(const RemoteLatestManifest& manifest) {
  if (manifest.platforms) {
    for (const char* key : update_platform_keys()) {
      const auto entry = manifest.platforms->find(key);
      // A missing or blank entry passes to the next key. For example, when "linux-x86_64" holds
      // only spaces, "linux-x64" is tried next.
      if (entry == manifest.platforms->end() || blank(entry->second.url)) continue;
      return {std::string(trim_unicode_whitespace(entry->second.url)), key, entry->second.signature};
    }
  }
  // The top-level address is used only after every platform key has failed. It is returned
  // untrimmed and without a signature.
  if (manifest.url && !blank(*manifest.url)) return {*manifest.url, update_platform_keys()[0], std::nullopt};
  return {std::nullopt, update_platform_keys()[0], std::nullopt};
}

Json check_for_update(const std::optional<std::string>& custom_url, const std::string& default_manifest_url) {
  // A caller's address is used only when it is not blank, and then exactly as given, without
  // trimming.
  const std::string address = custom_url && !blank(*custom_url) ? *custom_url : default_manifest_url;
  if (address.empty()) return failure("检查更新失败: 未配置更新清单地址 (deployment setting manifest_url)");

  std::string body;
  const HttpStream stream{nullptr, [&body](std::string_view chunk) {
                            // The check is written as a subtraction so the sum cannot overflow,
                            // and body.size() never passes the bound, so it cannot underflow
                            // either. With 1,048,000 bytes held, a 1,000-byte chunk exceeds the
                            // 576 bytes left and stops the transfer.
                            if (chunk.size() > kMaxManifestBytes - body.size()) return false;
                            body.append(chunk);
                            return true;
                          }};
  const auto error =
      http_get_streamed(address, {{"User-Agent", std::string("CorvantheStudio/") + kAppVersion}}, stream);
  if (error && error->stage == HttpError::Stage::stopped)
    return failure("解析更新清单失败: Failed to read JSON: the manifest is larger than " +
                   std::to_string(kMaxManifestBytes) + " bytes");
  // A body that broke off is a manifest that could not be read.
  if (error && error->stage == HttpError::Stage::body)
    return failure("解析更新清单失败: Failed to read JSON: " + error->message);
  if (error) return failure("检查更新失败: " + error->message);
  auto read = read_manifest(body);
  if (const auto* error = std::get_if<std::string>(&read))
    return failure("解析更新清单失败: Failed to read JSON: " + *error);
  const auto& manifest = std::get<RemoteLatestManifest>(read);

  const DownloadChoice choice = choose_download(manifest);
  // Offers are keyed by the address exactly as reported. record_download must be given the same
  // text to find this signature.
  if (choice.url) UpdaterState::instance().offer(*choice.url, choice.signature);
  // Missing notes and date become empty strings rather than null.
  return result(is_newer_version(manifest.version, kAppVersion), manifest.version, manifest.notes.value_or(""),
                manifest.pub_date.value_or(""), choice.url, choice.platform_key, std::nullopt);
}

}  // namespace studio
