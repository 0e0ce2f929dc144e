#pragma once
// The native tests' loopback guard: a studio-bridge started by a test may be
// handed only addresses on this machine's loopback. BridgeClient checks its
// deployment configuration before starting it and every request before
// sending it, and refuses (throws) with a message naming the test and the
// address.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.hpp"
#include "common/deployment_config.hpp"

namespace studio::test {

// 127.0.0.0/8, ::1 (also as ::ffff:127.x.y.z), "localhost" and any name under it.
[[nodiscard]] bool is_loopback_host(std::string_view host);

// Why an address must not reach the core, or nullopt. The robot host is only
// ever connected to as a literal address (names are never looked up); an HTTP(S)
// address is judged by the host curl would connect to (one curl cannot read
// is never requested); blank means no request.
[[nodiscard]] std::optional<std::string> robot_host_problem(std::string_view pi_ip);
[[nodiscard]] std::optional<std::string> url_problem(std::string_view address);

// The upload address of the deployment's bucket, as the core forms it ("" when not configured).
[[nodiscard]] std::string upload_address(const DeploymentConfig& config);

// Refusals, as messages naming `case_name`: for the deployment settings the
// core reads, and for one request (nullopt: it may pass).
[[nodiscard]] std::vector<std::string> deployment_refusals(const std::string& case_name, const std::string& file,
                                                           const DeploymentConfig& config);
[[nodiscard]] std::optional<std::string> request_refusal(const std::string& case_name, const Json& request,
                                                         const DeploymentConfig& config);

// The running GoogleTest case as "Suite.Name", or a note that there is none.
[[nodiscard]] std::string current_case_name();

}  // namespace studio::test
