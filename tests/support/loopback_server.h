#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for Windows-edge tests (WinHTTP
// clients): echoes paths, answers /status/N, /size/N, /empty, never answers
// /stall, and serves bodies a test registers with SetBody (with a
// Content-Type when given), or after a path's first request a redirect.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string Url(const std::string& path) const;
  std::string LastRequestLine();
  // The last request's head (request line and headers) and body.
  std::string LastHead();
  std::string LastBody();
  void SetBody(const std::string& path, std::vector<uint8_t> body, const std::string& contentType = "");
  // Every request of `path` is answered 302 to `location` (any bytes).
  void RedirectRequests(const std::string& path, const std::string& location);
  // Every request of `path` after its first is answered 302 to `location`.
  void RedirectLaterRequests(const std::string& path, const std::string& location);
  // Requests seen for a path.
  int Hits(const std::string& path);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::test
