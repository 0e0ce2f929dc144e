#pragma once
// The program's one HTTP(S) client, on libcurl. Every request gets the same
// defaults: TLS checked against the system's certificate store, a 30 s connect
// time-out, a transfer that moves no byte for 60 s fails as stalled, at most 5
// redirects followed and none from https to plain http (nor, for an upload,
// to another host), no proxy taken from the environment. A reply status of
// 400 or more is a failure whose text is "{address}: status code {status}",
// followed by " (redirected from {first address})" when the request was
// redirected.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace studio {

// Request headers are sent in this order; reply headers are kept as received.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, its name compared without regard to case.
[[nodiscard]] std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name);

struct HttpResponseHead {
  long status = 0;
  HttpHeaders headers;  // of the final reply, after any redirects
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;
  std::string body;
};

struct HttpError {
  enum class Stage {
    request,  // nothing of the final reply arrived: connection, TLS, redirects, status of 400 or more
    body,     // the final reply's head arrived, then its body broke off
    stopped,  // a callback of the caller asked to stop
  };
  Stage stage = Stage::request;
  std::string message;
};

template <typename T>
using HttpResult = std::variant<T, HttpError>;

// A GET whose body is handed over as it arrives. `on_head` sees the final
// reply's status and headers before any of its body; `on_chunk` then receives
// the body in pieces of at most kHttpChunkSize bytes. Either may return false
// to stop the transfer (the result is then a `stopped` error).
struct HttpStream {
  std::function<bool(const HttpResponseHead&)> on_head;
  std::function<bool(std::string_view chunk)> on_chunk;
};

inline constexpr std::size_t kHttpChunkSize = 65536;

// Blocking requests; each uses a fresh connection and may run on any thread.
[[nodiscard]] HttpResult<HttpResponse> http_get(const std::string& url, const HttpHeaders& headers);
[[nodiscard]] std::optional<HttpError> http_get_streamed(const std::string& url, const HttpHeaders& headers,
                                                         const HttpStream& stream);
// A PUT of `body`, sent whole with its length; the reply's body is kept. A
// redirect to another scheme, host or port is a failure, not followed.
[[nodiscard]] HttpResult<HttpResponse> http_put(const std::string& url, const HttpHeaders& headers,
                                                std::string_view body);

// Tests only: the environment variable naming a PEM file of certificate
// authorities trusted instead of the system's store (a loopback test server's
// own CA). Read at every request.
inline constexpr const char* kHttpTestCaFileVariable = "CORVANTHE_STUDIO_TEST_CA_FILE";
// Tests only: a whole number of seconds below 60 after which a transfer that
// moves nothing fails as stalled. Other values are ignored.
inline constexpr const char* kHttpTestStallSecondsVariable = "CORVANTHE_STUDIO_TEST_STALL_SECONDS";

}  // namespace studio
