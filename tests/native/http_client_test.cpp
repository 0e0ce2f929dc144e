// The shared HTTP(S) client against real loopback servers.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "common/http_client.hpp"
#include "support/http_test_server.hpp"

namespace studio {
namespace {

using test::HttpTestServer;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied at once, since the pointer `getenv` returns may not stay valid after
  // `setenv`. `name` must outlive this object, because only the pointer is kept.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // Puts the earlier value back, or unsets the variable if none existed. This also undoes an
    // `unsetenv` made during the test.
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  HttpTestServer https_{HttpTestServer::Scheme::https};
  HttpTestServer http_{HttpTestServer::Scheme::http};
  // Members are built in order, so both servers exist before the client is told to trust the test
  // CA.
  ScopedEnv trust_{kHttpTestCaFileVariable, HttpTestServer::ca_file()};
};

std::string base64(const std::string& bytes) {
  // `EVP_EncodeBlock` writes 4 characters per started 3 bytes plus a NUL, and the resize then
  // drops the NUL. For example, 5 bytes need 8 characters in a 9-byte buffer. An empty input gives
  // "".
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

// A copy, so the response outlives the result it came from (often a temporary).
HttpResponse ok(const HttpResult<HttpResponse>& result) {
  // Records the failure but returns an empty response, so the rest of the test still runs.
  if (const auto* error = std::get_if<HttpError>(&result)) ADD_FAILURE() << error->message;
  const auto* response = std::get_if<HttpResponse>(&result);
  return response != nullptr ? *response : HttpResponse{};
}

HttpError failed(const HttpResult<HttpResponse>& result) {
  const auto* error = std::get_if<HttpError>(&result);
  if (error == nullptr) {
    ADD_FAILURE() << "expected a failure";
    return {};
  }
  return *error;
}

// The bare optional error, for the cases that compare several request kinds.
std::optional<HttpError> error_of(const HttpResult<HttpResponse>& result) {
  if (const auto* error = std::get_if<HttpError>(&result)) return *error;
  return std::nullopt;
}

TEST_F(HttpClientTest, GetOverTlsSendsOwnHeadersAndReturnsBody) {
  https_.set_routes({{"/m.json", {{"body", "{\"version\":\"1\"}"}, {"headers", {{"X-Kind", "manifest"}}}}}});
  // An empty header value must still be sent, not dropped.
  const auto response = ok(http_get(https_.url("/m.json"), {{"User-Agent", "CorvantheStudio/0.2.1"}, {"X-Empty", ""}}));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{\"version\":\"1\"}");
  // `find_header` matches names regardless of case: "x-kind" finds "X-Kind".
  EXPECT_EQ(find_header(response.headers, "x-kind"), "manifest");

  const auto requests = https_.requests();
  ASSERT_EQ(requests.size(), 1u);
  Json headers = Json::object();
  // Later duplicates overwrite earlier ones. Only single headers are checked here.
  for (const auto& pair : requests[0]["headers"]) headers[pair[0].get<std::string>()] = pair[1];
  EXPECT_EQ(headers["User-Agent"], "CorvantheStudio/0.2.1");
  EXPECT_EQ(headers["X-Empty"], "");
}

TEST_F(HttpClientTest, ServerOutsideTheTrustedStoreIsRefused) {
  // The fixture's ScopedEnv restores the variable afterwards.
  unsetenv(kHttpTestCaFileVariable);  // the system store knows nothing of the test CA
  https_.set_routes({{"/m.json", {{"body", "x"}}}});
  const auto error = failed(http_get(https_.url("/m.json"), {}));
  EXPECT_EQ(error.stage, HttpError::Stage::request);
  EXPECT_NE(error.message.find(https_.url("/m.json")), std::string::npos) << error.message;
  // TLS verification fails before the server handles any request.
  EXPECT_TRUE(https_.requests().empty());
}

TEST_F(HttpClientTest, StatusOf400OrMoreIsAFailureNamingAddressAndRedirects) {
  http_.set_routes({{"/a", {{"redirect", http_.url("/b")}}},
                    {"/b", {{"redirect", "/gone"}, {"status", 307}}},
                    {"/teapot", {{"status", 418}, {"body", "short and stout"}}},
                    {"/fine", {{"status", 399}, {"body", "odd but fine"}}}});
  struct Case {
    std::string path;
    std::string message;
  };
  // A failure message names the final address, plus the first one when redirects happened. /a
  // redirects to /b with the default status, then /b's 307 to the relative "/gone" resolves on the
  // same server, which answers 404.
  const Case cases[] = {
      {"/missing", http_.url("/missing") + ": status code 404"},
      {"/teapot", http_.url("/teapot") + ": status code 418"},
      {"/a", http_.url("/gone") + ": status code 404 (redirected from " + http_.url("/a") + ")"},
  };
  for (const auto& c : cases) {
    const auto error = failed(http_get(http_.url(c.path), {}));
    EXPECT_EQ(error.stage, HttpError::Stage::request) << c.path;
    EXPECT_EQ(error.message, c.message);
  }
  // 399 is below the failure threshold of 400, so its body is returned.
  EXPECT_EQ(ok(http_get(http_.url("/fine"), {})).body, "odd but fine");
}

TEST_F(HttpClientTest, FollowsFiveRedirectsButNotSix) {
  Json routes = Json::object();
  // /hop0 through /hop5 each point to the next, and only /hop6 answers. Starting at /hop1 takes
  // five redirects; starting at /hop0 takes six.
  for (int i = 0; i < 6; ++i) routes["/hop" + std::to_string(i)] = {{"redirect", "/hop" + std::to_string(i + 1)}};
  routes["/hop6"] = {{"body", "arrived"}};
  http_.set_routes(routes);
  EXPECT_EQ(ok(http_get(http_.url("/hop1"), {})).body, "arrived");  // 5 redirects
  const auto error = failed(http_get(http_.url("/hop0"), {}));      // 6 redirects
  EXPECT_EQ(error.stage, HttpError::Stage::request);
  // "edirect" matches the word with either case of its first letter.
  EXPECT_NE(error.message.find("edirect"), std::string::npos) << error.message;
}

TEST_F(HttpClientTest, BodiesWithoutLengthEmptyOrCutShort) {
  http_.set_routes({{"/unsized", {{"body", "until the end"}, {"content_length", "none"}}},
                    {"/empty", {{"body", ""}}},
                    {"/cut", {{"body", std::string(5000, 'x')}, {"cut_after", 1000}}}});
  // With no Content-Length, the body runs until the connection closes.
  EXPECT_EQ(ok(http_get(http_.url("/unsized"), {})).body, "until the end");
  EXPECT_EQ(ok(http_get(http_.url("/empty"), {})).body, "");
  const auto error = failed(http_get(http_.url("/cut"), {}));
  // A body cut at 1000 of 5000 bytes fails at the body stage, not the request stage.
  EXPECT_EQ(error.stage, HttpError::Stage::body) << error.message;
}

TEST_F(HttpClientTest, UnreachableServerIsARequestFailure) {
  const std::string address = "http://127.0.0.1:1/x";  // nothing listens on port 1
  const auto error = failed(http_get(address, {}));
  EXPECT_EQ(error.stage, HttpError::Stage::request);
  EXPECT_EQ(error.message.rfind(address + ": ", 0), 0u) << error.message;
}

TEST_F(HttpClientTest, ProxiesOfTheEnvironmentAreNotUsed) {
  http_.set_routes({{"/direct", {{"body", "direct"}}}});
  https_.set_routes({{"/direct", {{"body", "direct"}}}});
  // A proxy that would refuse every connection.
  ScopedEnv a("http_proxy", "http://127.0.0.1:1"), b("https_proxy", "http://127.0.0.1:1"),
      c("HTTPS_PROXY", "http://127.0.0.1:1"), d("ALL_PROXY", "http://127.0.0.1:1"), e("NO_PROXY", "");
  EXPECT_EQ(ok(http_get(http_.url("/direct"), {})).body, "direct");
  EXPECT_EQ(ok(http_get(https_.url("/direct"), {})).body, "direct");
}

TEST_F(HttpClientTest, HeaderWithALineBreakIsRefusedUnsent) {
  http_.set_routes({{"/x", {{"body", "x"}}}});
  // A CR/LF in a value is refused before any connection, so nothing can be injected into the
  // request.
  const auto error = failed(http_get(http_.url("/x"), {{"X-Bad", "a\r\nInjected: yes"}}));
  EXPECT_EQ(error.stage, HttpError::Stage::request);
  EXPECT_TRUE(http_.requests().empty());
}

TEST_F(HttpClientTest, StreamedGetHandsTheHeadOverBeforeBoundedChunks) {
  const auto file = https_.folder() / "big.bin";
  std::string content(300'000, '\0');
  // i*7 truncated to a char gives a varied byte pattern, so a reordered or dropped chunk would
  // show.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  std::ofstream(file, std::ios::binary) << content;
  https_.set_routes({{"/big.bin", {{"body_file", file.string()}}}});

  std::optional<std::string> length_seen_first;
  std::string received;
  size_t largest = 0;
  const auto error = http_get_streamed(https_.url("/big.bin"), {},
                                       {[&](const HttpResponseHead& head) {
                                          EXPECT_EQ(head.status, 200);
                                          // An empty buffer at head time proves the head arrives
                                          // before any chunk.
                                          EXPECT_TRUE(received.empty());
                                          length_seen_first = find_header(head.headers, "Content-Length");
                                          return true;
                                        },
                                        [&](std::string_view chunk) {
                                          largest = std::max(largest, chunk.size());
                                          received.append(chunk);
                                          return true;
                                        }});
  EXPECT_FALSE(error) << error->message;
  EXPECT_EQ(length_seen_first, "300000");
  EXPECT_EQ(received, content);
  // No chunk may exceed the client's bounded size.
  EXPECT_LE(largest, kHttpChunkSize);
}

TEST_F(HttpClientTest, StreamedGetStopsWhenTheReceiverSaysSo) {
  http_.set_routes({{"/f", {{"body", std::string(200'000, 'y')}}}, {"/404", {{"status", 404}}}});
  int chunks = 0;
  auto refuse_head = http_get_streamed(
      http_.url("/f"), {},
      {[](const HttpResponseHead&) { return false; }, [&](std::string_view) { return ++chunks, true; }});
  ASSERT_TRUE(refuse_head);
  EXPECT_EQ(refuse_head->stage, HttpError::Stage::stopped);
  EXPECT_EQ(chunks, 0);

  // A null head callback is allowed; the chunk callback refusing also gives the stopped stage.
  auto refuse_chunk = http_get_streamed(http_.url("/f"), {}, {nullptr, [&](std::string_view) { return false; }});
  ASSERT_TRUE(refuse_chunk);
  EXPECT_EQ(refuse_chunk->stage, HttpError::Stage::stopped);

  // A failing status never reaches the receiver.
  bool head_called = false;
  auto missing = http_get_streamed(http_.url("/404"), {},
                                   {[&](const HttpResponseHead&) {
                                      head_called = true;
                                      return true;
                                    },
                                    nullptr});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message, http_.url("/404") + ": status code 404");
  // A failing status is reported as an error before the head callback is ever called.
  EXPECT_FALSE(head_called);
}

TEST_F(HttpClientTest, PutSendsHeadersInOrderAndTheBodyWhole) {
  https_.set_routes({{"/obj", {{"status", 204}}}, {"/moved", {{"redirect", "/obj"}, {"status", 307}}}});
  // The bytes repeat 0..250, a period that does not line up with any power-of-two chunk.
  std::string body(2 * 1024 * 1024, '\0');  // above libcurl's threshold for "Expect: 100-continue"
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  const HttpHeaders headers = {{"Date", "Mon, 03 Nov 2025 06:15:02 GMT"},
                               {"Content-Type", "text/plain; charset=utf-8"},
                               {"Authorization", "OSS id:sig"}};
  EXPECT_EQ(ok(http_put(https_.url("/obj"), headers, body)).status, 204);
  EXPECT_EQ(ok(http_put(https_.url("/obj"), headers, "")).status, 204);
  // The 307 is followed by resending the body to /obj, so this one call yields two requests.
  EXPECT_EQ(ok(http_put(https_.url("/moved"), headers, "again")).status, 204);  // body sent again after a 307

  const auto requests = https_.requests();
  ASSERT_EQ(requests.size(), 4u);
  std::vector<std::string> names;
  for (const auto& pair : requests[0]["headers"]) names.push_back(pair[0]);
  std::vector<std::string> ours;
  for (const auto& name : names)
    if (name == "Date" || name == "Content-Type" || name == "Authorization") ours.push_back(name);
  // Our three headers must go out in the order given, and libcurl's Expect header must be
  // suppressed.
  EXPECT_EQ(ours, (std::vector<std::string>{"Date", "Content-Type", "Authorization"}));
  EXPECT_EQ(std::count(names.begin(), names.end(), "Expect"), 0);
  EXPECT_EQ(requests[0]["method"], "PUT");
  EXPECT_EQ(requests[0]["body_base64"], base64(body));
  EXPECT_EQ(requests[1]["body_base64"], "");
  EXPECT_EQ(requests[3]["method"], "PUT");
  // The fourth request is the resent body after the 307.
  EXPECT_EQ(requests[3]["body_base64"], "YWdhaW4=");
}

TEST_F(HttpClientTest, RequestBegunOverHttpsIsNeverRedirectedToPlainHttp) {
  http_.set_routes({{"/clear", {{"body", "in the clear"}}}, {"/up", {{"redirect", https_.url("/secure")}}}});
  https_.set_routes({{"/down", {{"redirect", http_.url("/clear")}}},
                     {"/down-put", {{"redirect", http_.url("/clear")}, {"status", 307}}},
                     {"/hop", {{"redirect", "/down"}}},
                     {"/secure", {{"body", "secure"}}}});
  struct Case {
    std::string first;
    std::function<std::optional<HttpError>(const std::string& url)> run;
  };
  // The downgrade is refused in all three request kinds, whether it comes straight away or after a
  // same-scheme hop. The message names the http target and the first address.
  const Case cases[] = {
      {https_.url("/down"), [](const std::string& url) { return error_of(http_get(url, {})); }},
      {https_.url("/hop"), [](const std::string& url) { return error_of(http_get(url, {})); }},
      {https_.url("/down"),
       [](const std::string& url) {
         return http_get_streamed(url, {}, {nullptr, nullptr});
       }},
      {https_.url("/down-put"), [](const std::string& url) { return error_of(http_put(url, {}, "report")); }},
  };
  for (const auto& c : cases) {
    const auto error = c.run(c.first);
    ASSERT_TRUE(error) << c.first;
    EXPECT_EQ(error->stage, HttpError::Stage::request) << c.first;
    EXPECT_EQ(error->message,
              http_.url("/clear") + ": redirect leaving https refused (redirected from " + c.first + ")");
  }
  // The plain server never saw a request.
  EXPECT_TRUE(http_.requests().empty());
  // Plain http may still move up to https.
  EXPECT_EQ(ok(http_get(http_.url("/up"), {})).body, "secure");
}

TEST_F(HttpClientTest, UploadIsNeverRedirectedToAnotherHost) {
  // The same server under another name, and another server: each a host the
  // upload was not meant for, which would be handed its body and its headers.
  const std::string by_name =
      "https://localhost:" + https_.url("/obj").substr(std::string("https://127.0.0.1:").size());
  HttpTestServer other{HttpTestServer::Scheme::https};
  https_.set_routes({{"/obj", {{"status", 204}}},
                     {"/by-name", {{"redirect", by_name}, {"status", 307}}},
                     {"/other", {{"redirect", other.url("/obj")}, {"status", 307}}},
                     {"/hop", {{"redirect", "/other"}, {"status", 307}}}});
  other.set_routes({{"/obj", {{"status", 204}}}});
  const std::pair<std::string, std::string> cases[] = {
      {https_.url("/by-name"), by_name},
      {https_.url("/other"), other.url("/obj")},
      {https_.url("/hop"), other.url("/obj")},  // after a redirect on the same host
  };
  for (const auto& [first, target] : cases) {
    const auto error = error_of(http_put(first, {{"Authorization", "OSS id:sig"}}, "report"));
    ASSERT_TRUE(error) << first;
    EXPECT_EQ(error->stage, HttpError::Stage::request);
    EXPECT_EQ(error->message, target + ": redirect to another host refused (redirected from " + first + ")");
  }
  EXPECT_TRUE(other.requests().empty());
  // The https server received /by-name, /other, /hop and the /other it led to. None of the four
  // was resent under the name localhost, which would have reached this same server.
  EXPECT_EQ(https_.requests().size(), 4u);  // none of them under the other name
  // A download may still move to another host.
  EXPECT_EQ(ok(http_get(https_.url("/other"), {})).status, 204);
}

TEST_F(HttpClientTest, StalledTransferFailsInsteadOfWaitingForever) {
  // Shortens the client's stall limit to one second for this test.
  ScopedEnv shortened(kHttpTestStallSecondsVariable, "1");
  https_.set_routes({{"/silent", {{"stall", true}}},
                     {"/halfway", {{"body", std::string(10000, 'z')}, {"cut_after", 4000}, {"stall", true}}}});
  struct Case {
    const char* name;
    std::function<std::optional<HttpError>()> run;
    HttpError::Stage stage;
  };
  std::string received;
  const Case cases[] = {
      {"get, no answer", [&] { return error_of(http_get(https_.url("/silent"), {})); }, HttpError::Stage::request},
      {"put, no answer", [&] { return error_of(http_put(https_.url("/silent"), {}, "report")); },
       HttpError::Stage::request},
      {"streamed get, body stops",
       [&] {
         return http_get_streamed(https_.url("/halfway"), {},
                                  {nullptr, [&](std::string_view chunk) { return received.append(chunk), true; }});
       },
       HttpError::Stage::body},
  };
  for (const auto& c : cases) {
    const auto error = c.run();
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->stage, c.stage) << c.name;
    EXPECT_NE(error->message.find("too slow"), std::string::npos) << c.name << ": " << error->message;
  }
  // The streamed get delivered the 4000 bytes sent before the stall, and no more.
  EXPECT_EQ(received, std::string(4000, 'z'));
}

}  // namespace
}  // namespace studio
