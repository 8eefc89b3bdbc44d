#pragma once
// Real loopback peers for the checkpoint's tests: a client that talks to the
// proxy, and a target listener on any 127.x address that counts connections,
// keeps what it received and answers with a script.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http_get.h"
#include "platform/net/tcp_socket.h"

namespace qv::test {

namespace pn = platform::net;

inline core::HttpAddress Loopback(uint8_t last) {
  core::HttpAddress a;
  a.bytes[0] = 127;
  a.bytes[3] = last;
  return a;
}

// Waits for one socket to be ready, up to a limit that only a broken relay
// reaches (the machine's speed never decides a verdict).
inline bool WaitReady(pn::SocketHandle s, uint16_t want, int limitMs = 30'000) {
  pn::PollEntry e{s, want, 0};
  return pn::PollSockets(&e, 1, limitMs) > 0;
}

class ProxyClient {
 public:
  explicit ProxyClient(uint16_t port) {
    socket_ = pn::StartConnect(Loopback(1), port);
    if (socket_ != pn::kNoSocket && (!WaitReady(socket_, pn::kPollOut) || pn::ConnectError(socket_) != 0)) Close();
  }
  ~ProxyClient() { Close(); }
  ProxyClient(const ProxyClient&) = delete;
  ProxyClient& operator=(const ProxyClient&) = delete;

  bool Connected() const { return socket_ != pn::kNoSocket; }
  bool Send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      if (!WaitReady(socket_, pn::kPollOut)) return false;
      const pn::IoResult r =
          pn::SendSome(socket_, reinterpret_cast<const uint8_t*>(text.data()) + sent, text.size() - sent);
      if (r.failed) return false;
      sent += r.bytes;
    }
    return true;
  }
  // Reads until `until` appears in what arrived, or the peer closes; false on
  // a close before it appeared (an empty `until` waits for the close).
  bool ReadUntil(const std::string& until) {
    while (until.empty() || received_.find(until) == std::string::npos) {
      if (!WaitReady(socket_, pn::kPollIn)) return false;
      char chunk[4096];
      const pn::IoResult r = pn::ReceiveSome(socket_, reinterpret_cast<uint8_t*>(chunk), sizeof chunk);
      if (r.closed || r.failed) {
        closed_ = true;
        return until.empty();
      }
      received_.append(chunk, r.bytes);
    }
    return true;
  }
  bool ReadClose() { return ReadUntil(""); }
  // Reads until at least `n` bytes arrived in all; false on a close before.
  bool ReadAtLeast(size_t n) {
    while (received_.size() < n) {
      if (!WaitReady(socket_, pn::kPollIn)) return false;
      char chunk[4096];
      const pn::IoResult r = pn::ReceiveSome(socket_, reinterpret_cast<uint8_t*>(chunk), sizeof chunk);
      if (r.closed || r.failed) {
        closed_ = true;
        return false;
      }
      received_.append(chunk, r.bytes);
    }
    return true;
  }
  // Whether bytes (or the end) wait to be read now.
  bool HasArrived() const { return WaitReady(socket_, pn::kPollIn, 0); }
  const std::string& Received() const { return received_; }
  bool Closed() const { return closed_; }
  void Close() {
    pn::CloseSocket(socket_);
    socket_ = pn::kNoSocket;
  }

 private:
  pn::SocketHandle socket_ = pn::kNoSocket;
  std::string received_;
  bool closed_ = false;
};

// Accepts on 127.0.0.<last>; each connection gets `reply` once its first
// bytes arrived (then the target closes when `closeAfterReply`), or an echo
// of what it sends when `reply` is empty.
class TargetListener {
 public:
  TargetListener(uint8_t last, std::string reply = "", bool closeAfterReply = true, uint16_t port = 0)
      : reply_(std::move(reply)), closeAfterReply_(closeAfterReply) {
    listener_ = pn::ListenOn(Loopback(last), port, &port_);
    if (listener_ != pn::kNoSocket) thread_ = std::thread([this] { Run(); });
  }
  ~TargetListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    pn::CloseSocket(listener_);
  }
  uint16_t Port() const { return port_; }
  bool Listening() const { return listener_ != pn::kNoSocket; }
  int Connections() const { return connections_.load(); }
  std::string Received() {
    std::lock_guard<std::mutex> l(lock_);
    return received_;
  }

 private:
  void Run() {
    struct Peer {
      pn::SocketHandle s;
      bool replied = false;
    };
    std::vector<Peer> peers;
    while (!stop_) {
      std::vector<pn::PollEntry> entries{{listener_, pn::kPollIn, 0}};
      for (const Peer& p : peers) entries.push_back({p.s, pn::kPollIn, 0});
      pn::PollSockets(entries.data(), entries.size(), 50);
      if (entries[0].got != 0) {
        for (pn::SocketHandle s; (s = pn::AcceptConnection(listener_, nullptr)) != pn::kNoSocket;) {
          ++connections_;
          peers.push_back({s});
        }
      }
      for (size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].got == 0) continue;
        Peer& p = peers[i - 1];
        char chunk[65536];
        const pn::IoResult r = pn::ReceiveSome(p.s, reinterpret_cast<uint8_t*>(chunk), sizeof chunk);
        if (r.closed || r.failed) {
          pn::CloseSocket(p.s);
          p.s = pn::kNoSocket;
          continue;
        }
        {
          std::lock_guard<std::mutex> l(lock_);
          received_.append(chunk, r.bytes);
        }
        pn::SetBlocking(p.s, true);
        if (reply_.empty()) {
          SendAll(p.s, std::string(chunk, r.bytes));
        } else if (!p.replied) {
          p.replied = true;
          SendAll(p.s, reply_);
          if (closeAfterReply_) {
            pn::CloseSocket(p.s);
            p.s = pn::kNoSocket;
          }
        }
        if (p.s != pn::kNoSocket) pn::SetBlocking(p.s, false);
      }
      std::erase_if(peers, [](const Peer& p) { return p.s == pn::kNoSocket; });
    }
    for (const Peer& p : peers) pn::CloseSocket(p.s);
  }
  static void SendAll(pn::SocketHandle s, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      const pn::IoResult r = pn::SendSome(s, reinterpret_cast<const uint8_t*>(text.data()) + sent, text.size() - sent);
      if (r.failed) return;
      sent += r.bytes;
    }
  }

  std::string reply_;
  bool closeAfterReply_;
  pn::SocketHandle listener_ = pn::kNoSocket;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex lock_;
  std::string received_;
};

}  // namespace qv::test
