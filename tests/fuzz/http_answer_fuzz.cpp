// The HTTP facility's reading of an answer: status lines, headers, chunked and compressed
// bodies and redirects, served byte for byte by a server in this process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "plugins/cookie_jar.hpp"
#include "plugins/http_transfer.hpp"

namespace {

// Answers every connection with the current input, then closes it.
class ReplayServer {
 public:
  // Listens on a loopback port that the kernel picks, because sin_port is left at zero, and serves
  // from a detached thread for the rest of the process.
  ReplayServer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 64) != 0)
      std::abort();
    // getsockname reads back the port the kernel chose, which url() then puts into the addresses.
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  // Takes the lock because the serving thread reads m_answer concurrently.
  void set_answer(std::string answer) {
    std::lock_guard guard(m_lock);
    m_answer = std::move(answer);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

 private:
  // Each connection gets the same answer, whatever the request says. The request is read only
  // until its blank line, 64 KiB, or the client's close, so the client has finished sending before
  // the answer arrives.
  void serve() {
    while (true) {
      int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < (1u << 16)) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard guard(m_lock);
        // The answer is copied under the lock, so a concurrent set_answer cannot change it during
        // the send.
        answer = m_answer;
      }
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::shutdown(client, SHUT_WR);
      ::close(client);
    }
  }

  int m_listener = -1;
  int m_port = 0;
  // Guards m_answer, which is shared between the fuzzing thread and the serving thread.
  std::mutex m_lock;
  std::string m_answer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The server and the jar are static, so cookies set by one input stay in the jar for later
  // inputs.
  static ReplayServer server;
  static shell::detail::CookieJar jar;
  server.set_answer(std::string(reinterpret_cast<const char*>(data), size));

  static const shell::Url address = std::move(shell::parse_url(server.url("/api/x"))).value();
  shell::detail::HttpRequestSpec request{"POST", address, {{"X-Api-Key", "k"}}, std::vector<std::uint8_t>{'{', '}'}};
  shell::detail::TransferControl control;
  shell::HttpLimits limits;
  limits.max_body_bytes = 1u << 20;
  limits.max_header_bytes = 64u << 10;
  limits.connect_timeout_seconds = 2;
  limits.low_speed_seconds = 2;
  limits.max_redirects = 3;
  auto allowed = [](const shell::Url& url) { return url.scheme == "http" && url.host == "127.0.0.1"; };
  auto response = shell::detail::perform_transfer(request, jar, control, allowed, limits);
  // A successful answer must respect the body limit, and its final address, after up to three
  // redirects, must still be an admitted one.
  if (response) {
    if (response->body.size() > limits.max_body_bytes) std::abort();
    auto final_url = shell::parse_url(response->url);
    if (!final_url || !allowed(*final_url)) std::abort();
  }
  return 0;
}
