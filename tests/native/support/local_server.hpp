#pragma once
// A small HTTP/1.1 server on the loopback address, one thread per connection, every answer
// closing its connection; answers come from a route, and can hold or trickle.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hold = false;     // answer nothing until the server is released
  bool trickle = false;  // after the headers, one byte now and then until the client goes
};

class LocalServer {
 public:
  using Route = std::function<Reply(const ReceivedRequest&)>;

  explicit LocalServer(Route route) : m_route(std::move(route)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below.
    address.sin_port = 0;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 16) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, so m_port and the listener are set before any connection is served.
    m_acceptor = std::thread([this] { accept_loop(); });
  }

  // Stopping is set and announced before the listener closes, freeing held replies and making the
  // acceptor's accept fail so it returns. The acceptor is joined before the connection threads
  // because it may still be adding to m_connections.
  ~LocalServer() {
    {
      std::lock_guard guard(m_lock);
      m_stopping = true;
    }
    m_changed.notify_all();
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    m_acceptor.join();
    for (auto& connection : m_connections) connection.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

  std::vector<ReceivedRequest> received() {
    std::lock_guard guard(m_lock);
    return m_received;
  }

  // Waits until `count` requests have arrived (a hang guard, not a measure of speed).
  bool wait_for_requests(std::size_t count) {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_received.size() >= count; });
  }

 private:
  void accept_loop() {
    while (true) {
      int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      // accept fails once the listener is shut down, which ends the loop; a client accepted during
      // stopping is closed unserved.
      if (client < 0) return;
      std::lock_guard guard(m_lock);
      if (m_stopping) {
        ::close(client);
        return;
      }
      m_connections.emplace_back([this, client] { serve(client); });
    }
  }

  void serve(int client) {
    std::string data;
    char buffer[4096];
    std::size_t header_end = std::string::npos;
    // Reads until the blank line that ends the head; a peer that closes first gets no reply and is
    // never recorded.
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return (void)::close(client);
      data.append(buffer, static_cast<std::size_t>(n));
    }
    ReceivedRequest request;
    std::istringstream head(data.substr(0, header_end));
    std::string line;
    std::getline(head, line);
    // The request line is split on spaces into method and target; the version is dropped.
    std::istringstream(line) >> request.method >> request.target;
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      // Only leading spaces are trimmed, and a repeated header name keeps its last value.
      value.erase(0, value.find_first_not_of(' '));
      request.headers[name] = value;
    }
    request.body = data.substr(header_end + 4);
    // Without a content-length header the body is whatever arrived with the head; otherwise
    // reading goes on until that length or until the peer stops sending.
    std::size_t length = request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    while (request.body.size() < length) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }

    // The route runs before the request is recorded, so a waiter sees a request only once its
    // reply has been decided.
    Reply reply = m_route(request);
    {
      std::unique_lock guard(m_lock);
      m_received.push_back(request);
      m_changed.notify_all();
      // A held reply waits here, lock released, until the destructor sets stopping.
      if (reply.hold) m_changed.wait(guard, [&] { return m_stopping; });
    }
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
    // A trickling reply announces 1 << 20 bytes (1 MiB) so the client keeps reading while one byte
    // follows every 250 ms until a send fails or the server stops.
    const std::size_t advertised = reply.trickle ? 1u << 20 : reply.body.size();
    text += "Content-Length: " + std::to_string(advertised) + "\r\nConnection: close\r\n\r\n" + reply.body;
    ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
    while (reply.trickle && !stopping() && ::send(client, "x", 1, MSG_NOSIGNAL) == 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ::shutdown(client, SHUT_WR);
    // Writing is half-closed, then input is drained until the client closes, so the socket is not
    // closed with unread client data, which can reset the connection before the answer is read.
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(client);
  }

  bool stopping() {
    std::lock_guard guard(m_lock);
    return m_stopping;
  }

  Route m_route;
  int m_listener = -1;
  int m_port = 0;
  std::thread m_acceptor;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_stopping = false;
  std::vector<std::thread> m_connections;
  std::vector<ReceivedRequest> m_received;
};

}  // namespace test_support
