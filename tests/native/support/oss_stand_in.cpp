#include "support/oss_stand_in.hpp"

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/http_test_server.hpp"

namespace studio::test {
namespace {

// String-literal concatenation with the build-time source folder gives an absolute script path, so
// the command works from any working directory.
const char* kScript = STUDIO_SOURCE_DIR "/tests/tools/oss_stand_in.py";

// One certificate set a day, shared by every test process.
std::filesystem::path tls_folder() {
  // Sixteen bytes hold the eight digits of %Y%m%d and the terminator. The name changes only at UTC
  // midnight, so processes started on the same day get the same folder.
  char day[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(day, sizeof day, "%Y%m%d", std::gmtime(&now));
  return std::filesystem::temp_directory_path() / ("corvanthe-studio-test-oss-tls-" + std::string(day));
}

// Single quotes keep blanks and other shell characters in a path literal for the shell that popen
// runs.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A file that cannot be opened reads as an empty string. The constructor's polling loop treats
// that as "not ready yet".
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

OssStandIn::OssStandIn() : folder_(make_temp_folder("studio-oss")) {
  std::ofstream(folder_ / "secret") << kSecret;
  // The answers file must exist before the server starts, because the server reads it at every
  // request.
  set_answers(Json::object());
  const auto ready = folder_ / "ready.json";
  // exec makes the shell become the Python process, so closing the pipe reaches the server itself.
  // Its stdout goes to ready.json, where it announces its port.
  const std::string command = "exec python3 " + quoted(kScript) + " --bucket " + kBucket + " --key-id " + kKeyId +
                              " --secret-file " + quoted(folder_ / "secret") + " --tls-dir " + quoted(tls_folder()) +
                              " --store " + quoted(folder_ / "store") + " --log " + quoted(folder_ / "requests.jsonl") +
                              " --answers " + quoted(folder_ / "answers.json") + " > " + quoted(ready);
  // Mode "w" gives a pipe to the server's stdin. Nothing is written to it, and its end is what
  // stops the server.
  server_ = popen(command.c_str(), "w");
  if (server_ == nullptr) throw std::runtime_error("cannot start the storage stand-in");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (port_ == 0) {
    const std::string line = read_file(ready);
    // The line is parsed only once its newline has arrived, so a half-written JSON line is never
    // parsed. The loop polls every 20 ms for up to 60 seconds.
    if (line.find('\n') != std::string::npos) {
      port_ = Json::parse(line).at("port").get<int>();
    } else if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the storage stand-in did not start");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // This file is written only after the port is known, because the endpoint has to name it.
  const Json deployment = {{"oss_bucket", kBucket},
                           {"oss_endpoint", "localhost:" + std::to_string(port_)},
                           {"oss_access_key_id", kKeyId},
                           {"oss_access_key_secret", kSecret}};
  std::ofstream(config_file()) << deployment.dump();
}

OssStandIn::~OssStandIn() {
  // pclose closes the pipe and waits for the child to end, so the folder is removed only after the
  // server has stopped writing into it.
  if (server_ != nullptr) pclose(server_);
  // The error_code overload keeps remove_all from throwing inside a destructor.
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

// The CA is in the shared daily TLS folder, not in this instance's folder, so it outlives the
// instance.
std::string OssStandIn::ca_env() const { return "CORVANTHE_STUDIO_TEST_CA_FILE=" + (tls_folder() / "ca.pem").string(); }

std::string OssStandIn::url(const std::string& key) const {
  return "https://" + std::string(kBucket) + ".localhost:" + std::to_string(port_) + "/" + key;
}

// Writing to a staging name and then renaming means that the server, which reads the file at every
// request, sees either the old file or the new one whole, never a partial write.
void OssStandIn::set_answers(const Json& answers) {
  const auto staging = folder_ / "answers.json.new";
  std::ofstream(staging) << answers.dump();
  std::filesystem::rename(staging, folder_ / "answers.json");
}

// Blank lines are skipped, and a log that does not exist yet gives an empty vector.
std::vector<Json> OssStandIn::requests() const {
  std::vector<Json> out;
  std::ifstream in(folder_ / "requests.jsonl");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

std::optional<std::string> OssStandIn::stored(const std::string& key) const {
  // A key holding "/" names a file in a subfolder of the store.
  const auto path = folder_ / "store" / key;
  if (!std::filesystem::exists(path)) return std::nullopt;
  return read_file(path);
}

}  // namespace studio::test
