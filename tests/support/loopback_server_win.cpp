/*
 * Answers HTTP requests on one background thread, one connection at a time, from tables that tests
 * fill in. The constructor binds and listens before it starts the thread, so the port is known and
 * connections can queue once the object exists. Serve reads a request, records it under the mutex,
 * and has Respond send the reply before the connection is closed. The destructor ends the accept
 * loop and joins the thread before it closes the sockets left unanswered.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "support/loopback_server.h"

namespace qv::test {

struct LoopbackServer::Impl {
  SOCKET listener = INVALID_SOCKET;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread thread;
  std::mutex m;
  std::string lastRequestLine;
  std::string lastHead;
  std::string lastBody;
  // Filled by the server thread without the mutex; the destructor reads it only after the join, so
  // the two never overlap.
  std::vector<SOCKET> stalled;
  std::map<std::string, std::vector<uint8_t>> bodies;
  std::map<std::string, std::string> types;
  std::map<std::string, std::string> laterRedirects;
  std::map<std::string, std::string> redirects;
  std::map<std::string, int> hits;

  void Serve() {
    while (!stopping) {
      SOCKET c = accept(listener, nullptr, nullptr);
      // Closing the listener in the destructor makes accept fail, which is what ends a waiting
      // thread.
      if (c == INVALID_SOCKET) return;
      std::string request;
      char buf[1024];
      // A head can arrive in several pieces. If the peer closes early, the partial text is still
      // handled as a request.
      while (request.find("\r\n\r\n") == std::string::npos) {
        int n = recv(c, buf, sizeof(buf), 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      const size_t headEnd = request.find("\r\n\r\n");
      std::string head = request.substr(0, headEnd);
      // The last read may already hold body bytes; they are kept, and the loop below fetches only
      // what is missing.
      std::string body = headEnd == std::string::npos ? "" : request.substr(headEnd + 4);
      const size_t lengthAt = head.find("Content-Length: ");
      const size_t want = lengthAt == std::string::npos ? 0 : std::stoul(head.substr(lengthAt + 16));
      while (body.size() < want) {
        int n = recv(c, buf, sizeof(buf), 0);
        if (n <= 0) break;
        body.append(buf, static_cast<size_t>(n));
      }
      std::string line = request.substr(0, request.find("\r\n"));
      // For "GET /size/5 HTTP/1.1" pathAt is 4 and the last space is at 11, so the 7 characters
      // "/size/5" are taken. A query string stays part of the path.
      const size_t pathAt = line.find(' ') + 1;
      std::string path = line.size() > pathAt ? line.substr(pathAt, line.rfind(' ') - pathAt) : "";
      {
        // Recorded before the reply goes out, so a client that has its answer finds its own
        // request here. Respond also relies on the hit being counted already.
        std::lock_guard<std::mutex> g(m);
        lastRequestLine = line;
        lastHead = head;
        lastBody = body;
        ++hits[path];
      }
      if (path == "/stall") {
        stalled.push_back(c);  // never answered; closed when the server goes
        continue;
      }
      Respond(c, path);
      shutdown(c, SD_SEND);
      closesocket(c);
    }
  }

  // Redirects win over registered bodies, and those over the built-in routes. The lock covers only
  // the table look-ups, so a slow client does not block the test's calls.
  void Respond(SOCKET c, const std::string& path) {
    int status = 200;
    std::string body;
    std::string extra;
    bool registered = false;
    {
      std::lock_guard<std::mutex> g(m);
      auto later = laterRedirects.find(path);
      auto always = redirects.find(path);
      // The first request sees a count of 1 and is served normally; from the second on, the later
      // redirect applies.
      if (always != redirects.end() || (later != laterRedirects.end() && hits[path] > 1)) {
        status = 302;
        registered = true;
        extra = "Location: " + (always != redirects.end() ? always->second : later->second) + "\r\n";
      }
      auto type = types.find(path);
      if (!registered && type != types.end()) extra = "Content-Type: " + type->second + "\r\n";
      auto it = registered ? bodies.end() : bodies.find(path);
      if (it != bodies.end()) {
        body.assign(it->second.begin(), it->second.end());
        registered = true;
      }
    }
    if (registered) {
    } else if (path.rfind("/status/", 0) == 0) {
      status = std::stoi(path.substr(8));
      body = status == 304 ? "" : "server says no";
    } else if (path.rfind("/size/", 0) == 0) {
      body.assign(static_cast<size_t>(std::stoul(path.substr(6))), 'x');
    } else if (path == "/empty") {
      body.clear();
    } else {
      body = "echo " + path;
    }
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n";
    // A 304 carries no body, so no length is announced for it.
    if (status != 304) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += extra;
    head += "Connection: close\r\n\r\n";
    std::string all = head + body;
    size_t sent = 0;
    // send may take only part of the data, so the rest is offered again until all is out or the
    // connection fails.
    while (sent < all.size()) {
      int n = send(c, all.data() + sent, static_cast<int>(all.size() - sent), 0);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  impl_->listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname reads it back for Url.
  addr.sin_port = 0;
  bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  listen(impl_->listener, 8);
  int len = sizeof(addr);
  getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  impl_->thread = std::thread([this] { impl_->Serve(); });
}

LoopbackServer::~LoopbackServer() {
  impl_->stopping = true;
  closesocket(impl_->listener);
  impl_->thread.join();
  for (SOCKET s : impl_->stalled) closesocket(s);
  WSACleanup();
}

std::string LoopbackServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

std::string LoopbackServer::LastRequestLine() {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->lastRequestLine;
}

std::string LoopbackServer::LastHead() {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->lastHead;
}

std::string LoopbackServer::LastBody() {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->lastBody;
}

void LoopbackServer::SetBody(const std::string& path, std::vector<uint8_t> body, const std::string& contentType) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->bodies[path] = std::move(body);
  // An empty type leaves one set earlier for this path in place.
  if (!contentType.empty()) impl_->types[path] = contentType;
}

void LoopbackServer::RedirectRequests(const std::string& path, const std::string& location) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->redirects[path] = location;
}

void LoopbackServer::RedirectLaterRequests(const std::string& path, const std::string& location) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->laterRedirects[path] = location;
}

int LoopbackServer::Hits(const std::string& path) {
  std::lock_guard<std::mutex> g(impl_->m);
  // find, unlike operator[], adds no entry for a path that was never requested.
  auto it = impl_->hits.find(path);
  return it == impl_->hits.end() ? 0 : it->second;
}

}  // namespace qv::test
