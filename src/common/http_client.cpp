#include "common/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace studio {
namespace {

constexpr long kConnectTimeoutMs = 30'000;
constexpr long kMaxRedirects = 5;
// A transfer that moves nothing for this long has stalled: without a bound, a
// server that accepts and never answers would hold its worker for good.
constexpr long kStallSeconds = 60;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The stall bound; tests may only shorten it.
long stall_seconds() {
  const char* text = std::getenv(kHttpTestStallSecondsVariable);
  if (text == nullptr || *text == '\0') return kStallSeconds;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value >= 1 && value < kStallSeconds ? value : kStallSeconds;
}

// Only a request plainly begun over http may be redirected to it; anything
// else libcurl would reach over TLS stays on TLS.
bool begun_in_clear(const std::string& url) {
  constexpr std::string_view kPlain = "http://";
  return url.size() >= kPlain.size() && iequals(std::string_view(url).substr(0, kPlain.size()), kPlain);
}

// Follows the replies of one transfer through its header callback, to tell the
// final reply from redirects and interim replies and to hand its head over
// before any of its body.
struct Transfer {
  CURL* easy = nullptr;
  const HttpStream* stream = nullptr;
  std::string origin_kept;       // when set, a redirect elsewhere is refused
  std::string refused_redirect;  // the address such a redirect named
  long status = 0;
  HttpHeaders headers;
  bool final_head_seen = false;
  bool stopped = false;
};

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// "scheme://host:port" of `url`, resolved against `base` when relative, and
// the whole resolved address; nothing when it cannot be read.
std::optional<std::pair<std::string, std::string>> origin_and_address(const char* base, const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || (base != nullptr && curl_url_set(parsed.get(), CURLUPART_URL, base, 0) != CURLUE_OK) ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  CurlText scheme, host, port, whole;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_PORT, &port.text, CURLU_DEFAULT_PORT) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_URL, &whole.text, 0) != CURLUE_OK)
    return std::nullopt;
  std::string origin = std::string(scheme.text) + "://" + host.text + ":" + port.text;
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::pair{std::move(origin), std::string(whole.text)};
}

// Whether a redirect leaves the origin that the transfer must keep to.
bool leaves_kept_origin(Transfer& t) {
  if (t.origin_kept.empty()) return false;
  const auto location = find_header(t.headers, "Location");
  char* current = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current);
  const auto target = origin_and_address(current, location.value_or(""));
  if (target && target->first == t.origin_kept) return false;
  // Leaving https is refused by libcurl, under its own reason.
  constexpr std::string_view kTls = "https://";
  if (target && t.origin_kept.starts_with(kTls) && !target->first.starts_with(kTls)) return false;
  t.refused_redirect = target ? target->second : "\"" + location.value_or("") + "\"";
  return true;
}

bool is_followed_redirect(long status, const HttpHeaders& headers) {
  return status >= 300 && status < 400 && status != 304 && find_header(headers, "Location").has_value();
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t.final_head_seen) return length;  // trailers of a chunked body
  const std::string_view line(data, length);
  if (line.rfind("HTTP/", 0) == 0) {
    t.headers.clear();
    const auto space = line.find(' ');
    t.status =
        space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    return length;
  }
  if (trim_blanks(line).empty()) {
    if (is_followed_redirect(t.status, t.headers)) return leaves_kept_origin(t) ? 0 : length;
    if (t.status < 200) return length;
    t.final_head_seen = true;
    if (t.status < 400 && t.stream != nullptr && t.stream->on_head &&
        !t.stream->on_head(HttpResponseHead{t.status, t.headers})) {
      t.stopped = true;
      return 0;
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t.headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                           std::string(trim_blanks(line.substr(colon + 1))));
  return length;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t.stream == nullptr || !t.stream->on_chunk) return length;
  if (!t.stream->on_chunk(std::string_view(data, length))) {
    t.stopped = true;
    return 0;
  }
  return length;
}

struct UploadBody {
  std::string_view bytes;
  size_t offset = 0;
};

size_t on_upload_read(char* buffer, size_t size, size_t count, void* user) {
  auto& body = *static_cast<UploadBody*>(user);
  const size_t n = std::min(size * count, body.bytes.size() - body.offset);
  std::memcpy(buffer, body.bytes.data() + body.offset, n);
  body.offset += n;
  return n;
}

// A redirect that repeats the upload starts its body again.
int on_upload_seek(void* user, curl_off_t offset, int origin) {
  auto& body = *static_cast<UploadBody*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > body.bytes.size()) return CURL_SEEKFUNC_FAIL;
  body.offset = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Header lines for libcurl. A value holding a line break would start a header
// of its own, so such a request is refused.
std::optional<std::string> build_header_list(const HttpHeaders& headers, bool suppress_expect, HeaderList& out) {
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  };
  for (const auto& [name, value] : headers) {
    if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos ||
        name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
      curl_slist_free_all(list);
      return "invalid header " + name;
    }
    // "Name:" alone would remove a header of libcurl's; "Name;" sends it empty.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) {
      curl_slist_free_all(list);
      return std::string("out of memory");
    }
  }
  // libcurl would otherwise add "Expect: 100-continue" to larger uploads.
  if (suppress_expect && !find_header(headers, "Expect")) append("Expect:");
  out.reset(list);
  return std::nullopt;
}

struct Request {
  const std::string& url;
  const HttpHeaders& headers;
  const std::optional<std::string_view> upload;  // a PUT of these bytes
  const HttpStream* stream;
};

struct Outcome {
  std::optional<HttpError> error;
  long status = 0;
  HttpHeaders headers = {};
};

Outcome perform(const Request& request) {
  init_curl_once();
  EasyHandle easy(curl_easy_init());
  if (!easy) return {HttpError{HttpError::Stage::request, request.url + ": cannot create an HTTP request"}};
  HeaderList header_list;
  if (auto bad = build_header_list(request.headers, request.upload.has_value(), header_list))
    return {HttpError{HttpError::Stage::request, request.url + ": " + *bad}};

  Transfer transfer;
  transfer.easy = easy.get();
  transfer.stream = request.stream;
  // An upload repeated elsewhere would hand its body and signed headers to a
  // host that was never meant to have them, and a success there stores
  // nothing where the caller will look for it.
  if (request.upload) {
    const auto origin = origin_and_address(nullptr, request.url);
    transfer.origin_kept = origin ? origin->first : request.url;
  }
  UploadBody upload_body;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request begun over TLS never carries on in the clear.
  const bool stays_on_tls = !begun_in_clear(request.url);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, stays_on_tls ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_seconds());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // an empty proxy: none, whatever the environment says
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kHttpChunkSize));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (const char* ca_file = std::getenv(kHttpTestCaFileVariable); ca_file != nullptr && *ca_file != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  if (request.upload) {
    upload_body.bytes = *request.upload;
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload_body.bytes.size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_upload_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload_body);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_upload_seek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &upload_body);
  }

  const CURLcode code = curl_easy_perform(h);
  Outcome outcome;
  outcome.status = transfer.status;
  outcome.headers = std::move(transfer.headers);
  if (code == CURLE_OK) return outcome;

  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  const std::string address = effective != nullptr ? effective : request.url;
  if (!transfer.refused_redirect.empty()) {
    return {HttpError{
        HttpError::Stage::request,
        transfer.refused_redirect + ": redirect to another host refused (redirected from " + request.url + ")"}};
  }
  if (transfer.stopped) return {HttpError{HttpError::Stage::stopped, address + ": stopped by the receiver"}};
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    std::string text = address + ": status code " + std::to_string(status);
    if (redirects > 0) text += " (redirected from " + request.url + ")";
    outcome.error = HttpError{HttpError::Stage::request, std::move(text)};
    return outcome;
  }
  // libcurl would call the scheme it refused to follow "not supported".
  if (long redirects = 0; code == CURLE_UNSUPPORTED_PROTOCOL && stays_on_tls &&
                          curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK && redirects > 0) {
    outcome.error = HttpError{HttpError::Stage::request,
                              address + ": redirect leaving https refused (redirected from " + request.url + ")"};
    return outcome;
  }
  const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  outcome.error =
      HttpError{transfer.final_head_seen ? HttpError::Stage::body : HttpError::Stage::request, address + ": " + detail};
  return outcome;
}

HttpResult<HttpResponse> collect(const std::string& url, const HttpHeaders& headers,
                                 std::optional<std::string_view> upload) {
  std::string body;
  const HttpStream stream{nullptr, [&body](std::string_view chunk) {
                            body.append(chunk);
                            return true;
                          }};
  Outcome outcome = perform(Request{url, headers, upload, &stream});
  if (outcome.error) return std::move(*outcome.error);
  return HttpResponse{outcome.status, std::move(outcome.headers), std::move(body)};
}

}  // namespace

std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

HttpResult<HttpResponse> http_get(const std::string& url, const HttpHeaders& headers) {
  return collect(url, headers, std::nullopt);
}

std::optional<HttpError> http_get_streamed(const std::string& url, const HttpHeaders& headers,
                                           const HttpStream& stream) {
  return perform(Request{url, headers, std::nullopt, &stream}).error;
}

HttpResult<HttpResponse> http_put(const std::string& url, const HttpHeaders& headers, std::string_view body) {
  return collect(url, headers, body);
}

}  // namespace studio
