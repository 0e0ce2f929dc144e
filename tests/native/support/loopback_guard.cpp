/*
 * Decides whether the addresses a test would make the bridge contact stay on this machine. URLs
 * are reduced to a host by curl's own URL parser, so each address is read the way curl would read
 * it, and is_loopback_host judges that host. deployment_refusals checks the manifest and upload
 * addresses in a deployment file before a bridge starts. request_refusal checks the address that
 * each command it knows would use. Both build their messages around the name of the current gtest
 * case.
 */
#include "support/loopback_guard.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "common/utf8.hpp"

namespace studio::test {
namespace {

std::string trimmed(std::string_view text) {
  // The cast to unsigned char keeps isspace defined for bytes above 127.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Dumping as a JSON string adds quotes and escapes control characters, so the message shows the
// exact text, blanks included.
std::string quoted(std::string_view text) { return Json(std::string(text)).dump(); }

// The host curl would connect to for `address` (a scheme-less address is guessed, as curl does).
std::optional<std::string> curl_host(std::string_view address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  // CURLU_GUESS_SCHEME accepts an address without a scheme, and CURLU_NON_SUPPORT_SCHEME lets
  // schemes this curl build cannot fetch still parse; std::nullopt when curl rejects the address
  // or yields no host.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(),
                           CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::string result = host;
  curl_free(host);
  return result;
}

std::string guard_message(const std::string& case_name, const std::string& what) {
  return "loopback guard: test " + case_name + " " + what +
         "; tests may only use loopback addresses (127.0.0.0/8, ::1, localhost)";
}

}  // namespace

// The host is trimmed, lowercased, stripped of one pair of brackets and one trailing dot before
// judging, so "[::1]" becomes "::1" and "LOCALHOST." becomes "localhost".
bool is_loopback_host(std::string_view host) {
  std::string h = trimmed(host);
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  in_addr v4{};
  // inet_pton with AF_INET reads only the full dotted-quad form, and any first octet of 127
  // passes.
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1)
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  return false;
}

std::optional<std::string> robot_host_problem(std::string_view pi_ip) {
  const std::string host = trimmed(pi_ip);
  in_addr v4{};
  // Only IPv4 literals and bracketed forms are judged; a host name or any other text returns
  // std::nullopt and is never refused here.
  const bool literal = inet_pton(AF_INET, host.c_str(), &v4) == 1 || host.starts_with('[');
  if (!literal || is_loopback_host(host)) return std::nullopt;
  return quoted(pi_ip) + ", which is not a loopback address";
}

std::optional<std::string> url_problem(std::string_view address) {
  const std::string_view bare = trim_unicode_whitespace(address);
  // An empty or all-blank address names nothing, so it is never refused.
  if (bare.empty()) return std::nullopt;
  // The address is judged as given and without blanks around it; one that curl
  // cannot read either way is never requested, so it reaches nothing.
  for (const std::string_view form : {address, bare})
    if (const auto host = curl_host(form); host && !is_loopback_host(*host))
      return quoted(address) + ", which is not on loopback";
  return std::nullopt;
}

std::string upload_address(const DeploymentConfig& config) {
  if (config.oss_bucket.empty() || config.oss_endpoint.empty()) return {};
  return "https://" + config.oss_bucket + "." + config.oss_endpoint + "/";
}

std::vector<std::string> deployment_refusals(const std::string& case_name, const std::string& file,
                                             const DeploymentConfig& config) {
  std::vector<std::string> refusals;
  const std::pair<const char*, std::string> addresses[] = {{"manifest_url", config.manifest_url},
                                                           {"oss_endpoint", upload_address(config)}};
  // Both addresses are always checked, and every problem found is kept, not only the first.
  for (const auto& [key, address] : addresses)
    if (auto problem = url_problem(address))
      refusals.push_back(
          guard_message(case_name, "started studio-bridge with " + file + ", which names as " + key + " " + *problem));
  return refusals;
}

std::optional<std::string> request_refusal(const std::string& case_name, const Json& request,
                                           const DeploymentConfig& config) {
  // A request with no string "cmd" is never refused.
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) return std::nullopt;
  const std::string cmd = request["cmd"].get<std::string>();
  // Missing or non-object args count as empty, so text() then finds no key.
  const Json args = request.contains("args") && request["args"].is_object() ? request["args"] : Json::object();
  const auto text = [&](const char* key) -> std::optional<std::string> {
    if (!args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  std::string key;
  std::optional<std::string> problem;
  if (cmd == "cmd_get_hardware_status") {
    if (auto pi_ip = text("piIp")) key = "piIp", problem = robot_host_problem(*pi_ip);
  } else if (cmd == "cmd_check_app_update") {
    // Without a usable customUrl the core asks the deployment's manifest address.
    auto custom = text("customUrl");
    // A blank customUrl counts as absent, so the deployment's manifest address is checked instead.
    if (custom && !trim_unicode_whitespace(*custom).empty()) key = "customUrl", problem = url_problem(*custom);
    else key = "manifest_url", problem = url_problem(config.manifest_url);
  } else if (cmd == "cmd_download_and_install_update") {
    if (auto url = text("downloadUrl")) key = "downloadUrl", problem = url_problem(*url);
  } else if (cmd == "cmd_submit_feedback_report") {
    // Feedback reports are always judged by the deployment's upload address, whatever their args
    // hold.
    key = "oss_endpoint", problem = url_problem(upload_address(config));
  }
  // Commands not listed above leave problem empty and pass.
  if (!problem) return std::nullopt;
  return guard_message(case_name, "sent " + cmd + " with " + key + " " + *problem);
}

std::string current_case_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test there is no case name, so the messages name a placeholder.
  if (info == nullptr) return "(none: run outside a test)";
  return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace studio::test
