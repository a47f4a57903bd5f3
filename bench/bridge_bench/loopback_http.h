/*
 * A loopback HTTP/1.1 server that moves benchmark bytes, optionally behind origin, host and secret
 * checks. The constructor binds a kernel-chosen port and starts an accept thread (serve), which
 * gives each connection a detached thread running connection(). Each connection loops over
 * keep-alive requests: it reads the head, parses it, reads the whole body, applies the checks when
 * they are on, and then answers. The open sockets, the live-thread counter and the tallies are
 * shared between those threads and the destructor, which must stop accepting before it unblocks
 * and waits out the connection threads.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the bridge benchmark, one thread per
// connection (keep-alive). GET /bytes/<n> answers the first n bytes of the
// body it was given; POST /sink answers the size of what it read.
//
// Plain: answers everyone (Access-Control-Allow-Origin *), the yardstick.
// Checked: what a loopback transport for the bridge would have to do, since
// any local process of any user can connect to 127.0.0.1: the Host must be
// this listener (no rebinding through a name), the Origin exactly the asset
// origin, and the request must carry the per-launch secret in a header
// (compared in constant time); CORS is answered only to the asset origin, and
// the preflight its secret header causes is allowed to be cached.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

// Copied into the server, so the caller's instance need not outlive it.
struct LoopbackChecks {
  std::string origin;  // the only Origin answered
  std::string secret;  // hex; the value of header `secret_header`
  std::string secret_header = "x-bridge-secret";
};

class LoopbackHttp {
 public:
  // checks == nullptr: the plain server.
  LoopbackHttp(const std::vector<std::uint8_t>& body, const LoopbackChecks* checks)
      : body_(body), checked_(checks != nullptr) {
    if (checks) checks_ = *checks;
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The zeroed port asks the kernel for any free one; failing to bind or listen aborts the run.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) std::abort();
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    host_ = "127.0.0.1:" + std::to_string(port_);
    // Started last, so serve() sees fd_ and host_ already set.
    thread_ = std::thread([this] { serve(); });
  }
  // Order matters: shutting down the listening socket makes accept4 fail so serve() returns and
  // can be joined. Shutting down each client then makes its recv return 0, and the loop waits
  // because those threads still use this object.
  ~LoopbackHttp() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    {
      std::lock_guard lock(clients_mutex_);
      for (int c : clients_) shutdown(c, SHUT_RDWR);
    }
    while (active_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  std::string base() const { return "http://" + host_; }
  int preflights() const { return preflights_; }
  int refused() const { return refused_; }

 private:
  struct Request {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower case
    std::size_t content_length = 0;
    // Linear search where the first match wins on duplicates; the name must be given in lower
    // case.
    const std::string* header(std::string_view name) const {
      for (auto& [n, v] : headers)
        if (n == name) return &v;
      return nullptr;
    }
  };

  void serve() {
    while (!stop_) {
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      int one = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      {
        std::lock_guard lock(clients_mutex_);
        clients_.insert(client);
      }
      ++active_;
      std::thread([this, client] {
        connection(client);
        {
          std::lock_guard lock(clients_mutex_);
          clients_.erase(client);
          close(client);
        }
        --active_;
      }).detach();
    }
  }

  // The request line is split at its first two spaces, so "GET /bytes/16 HTTP/1.1" gives method
  // GET and path /bytes/16. Header lines without a colon are skipped, and a missing or non-numeric
  // Content-Length leaves the length at 0.
  static bool parse(const std::string& head, Request& out) {
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    std::size_t a = first.find(' '), b = first.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos) return false;
    out.method = first.substr(0, a);
    out.path = first.substr(a + 1, b - a - 1);
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
      std::size_t end = head.find("\r\n", pos);
      // end == pos is the blank line that ends the head.
      if (end == std::string::npos || end == pos) break;
      std::string line = head.substr(pos, end - pos);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t v = line.find_first_not_of(' ', colon + 1);
        out.headers.emplace_back(name, v == std::string::npos ? "" : line.substr(v));
      }
      pos = end + 2;
    }
    if (auto* length = out.header("content-length")) out.content_length = std::strtoull(length->c_str(), nullptr, 10);
    return true;
  }

  // Only the length can end the comparison early; the XORs are ORed over every byte, so the time
  // does not depend on where the first difference lies.
  static bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
  }

  // Loops over partial sends. MSG_NOSIGNAL turns a closed peer into a failed send instead of a
  // SIGPIPE.
  static bool send_all(int client, const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size) {
      ssize_t n = send(client, p, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Vary: Origin because in checked mode the answer depends on the requesting origin.
  std::string cors() const {
    return checked_ ? "Access-Control-Allow-Origin: " + checks_.origin + "\r\nVary: Origin\r\n"
                    : "Access-Control-Allow-Origin: *\r\n";
  }

  void connection(int client) {
    // Holds bytes already received past the current request, which start the next one.
    std::string buffer;
    char chunk[64 * 1024];
    for (;;) {
      std::size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      Request request;
      // Passing head_end + 2 keeps the last header's CRLF so parse() finds its end; erasing
      // head_end + 4 drops the blank line too.
      if (!parse(buffer.substr(0, head_end + 2), request)) return;
      buffer.erase(0, head_end + 4);
      // The body (page to host): read it whole, as the bridge does.
      std::vector<std::uint8_t> body;
      body.reserve(request.content_length);
      // Body bytes that arrived with the head are used first.
      std::size_t from_buffer = std::min(buffer.size(), request.content_length);
      body.insert(body.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(from_buffer));
      buffer.erase(0, from_buffer);
      while (body.size() < request.content_length) {
        // Capped at what remains, so a read never takes bytes of the next request.
        std::size_t want = std::min(sizeof chunk, request.content_length - body.size());
        ssize_t n = recv(client, chunk, want, 0);
        if (n <= 0) return;
        body.insert(body.end(), chunk, chunk + n);
      }

      if (checked_) {
        const std::string* host = request.header("host");
        const std::string* origin = request.header("origin");
        // Exact comparisons: "localhost:port" or any other name for this listener is refused, as
        // is any other Origin.
        bool from_us = host && *host == host_ && origin && *origin == checks_.origin;
        // A preflight carries no secret header, so it is answered on Host and Origin alone;
        // Max-Age 600 lets the browser cache it and skip it on later requests.
        if (from_us && request.method == "OPTIONS") {
          ++preflights_;
          std::string head =
              "HTTP/1.1 204 No Content\r\n" + cors() +
              "Access-Control-Allow-Methods: GET, POST\r\nAccess-Control-Allow-Headers: " + checks_.secret_header +
              ", content-type\r\nAccess-Control-Max-Age: 600\r\nContent-Length: 0\r\n\r\n";
          if (!send_all(client, head.data(), head.size())) return;
          continue;
        }
        const std::string* secret = request.header(checks_.secret_header);
        // Refusal answers 403 and ends the connection instead of continuing the keep-alive loop.
        if (!from_us || !secret || !same_secret(*secret, checks_.secret)) {
          ++refused_;
          static const std::string no = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          send_all(client, no.data(), no.size());
          return;
        }
      } else if (request.method == "OPTIONS") {
        static const std::string yes =
            "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST\r\n"
            "Access-Control-Allow-Headers: *\r\nContent-Length: 0\r\n\r\n";
        if (!send_all(client, yes.data(), yes.size())) return;
        continue;
      }

      // POST to any path answers with the body size as text, which the page compares with what it
      // sent.
      if (request.method == "POST") {
        std::string answer = std::to_string(body.size());
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + cors() +
                           "Cache-Control: no-store\r\nContent-Length: " + std::to_string(answer.size()) + "\r\n\r\n" +
                           answer;
        if (!send_all(client, head.data(), head.size())) return;
        continue;
      }
      // Any other method serves a prefix of body_. "/bytes/65536" gives 65536 bytes, sizes above
      // the body give the whole body, and other paths also get the whole body.
      std::size_t size = body_.size();
      if (request.path.starts_with("/bytes/"))
        size = std::min<std::size_t>(size, std::strtoull(request.path.c_str() + 7, nullptr, 10));
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + cors() +
                         "Cache-Control: no-store\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
      if (!send_all(client, head.data(), head.size()) || !send_all(client, body_.data(), size)) return;
    }
  }

  // A reference: the vector handed to the constructor must outlive the server.
  const std::vector<std::uint8_t>& body_;
  bool checked_;
  LoopbackChecks checks_;
  int fd_ = -1;
  int port_ = 0;
  std::string host_;
  // Atomics because the accept thread, the connection threads and the owner's thread all touch
  // these.
  std::atomic<bool> stop_{false};
  std::atomic<int> preflights_{0};
  std::atomic<int> refused_{0};
  std::atomic<int> active_{0};
  std::mutex clients_mutex_;
  // Sockets still open, kept so the destructor can shut them down.
  std::set<int> clients_;
  std::thread thread_;
};

}  // namespace bench
