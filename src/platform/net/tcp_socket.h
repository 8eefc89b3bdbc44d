#pragma once
// A thin seam over the system's TCP sockets (BSD sockets or Winsock), just
// what the network checkpoint needs: non-blocking listen, accept, connect,
// send and receive, a poll over many sockets, and the system's name lookup.
// Everything that decides lives above it, in portable code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/http/http_get.h"

namespace qv::platform::net {

using SocketHandle = intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Once per process; false when the socket layer cannot start.
bool StartSockets();

// A listening socket on `address` (4 or 16 bytes) at `port` (0: the system
// picks); the port it got goes to `boundPort`. kNoSocket on failure.
SocketHandle ListenOn(const core::HttpAddress& address, uint16_t port, uint16_t* boundPort);
// A non-blocking accepted connection and its peer; kNoSocket when none waits.
SocketHandle AcceptConnection(SocketHandle listener, core::HttpAddress* peer);
// A non-blocking connect begun towards `address`:`port`; kNoSocket when it
// failed at once. Completion shows as writable in a poll; ConnectError tells.
SocketHandle StartConnect(const core::HttpAddress& address, uint16_t port);
// 0 when the connect completed, else the system's error.
int ConnectError(SocketHandle s);

struct IoResult {
  size_t bytes = 0;
  bool wouldBlock = false;
  bool closed = false;  // receive: the peer ended its side
  bool failed = false;
};
IoResult SendSome(SocketHandle s, const uint8_t* data, size_t size);
IoResult ReceiveSome(SocketHandle s, uint8_t* data, size_t size);
// Ends our sending side; the peer reads the end of the stream.
void ShutdownSend(SocketHandle s);
void CloseSocket(SocketHandle s);
// Blocking mode for a test's or a tool's own client sockets.
bool SetBlocking(SocketHandle s, bool blocking);

enum : uint16_t { kPollIn = 1, kPollOut = 2, kPollError = 4, kPollHangUp = 8 };
struct PollEntry {
  SocketHandle socket = kNoSocket;
  uint16_t want = 0;  // kPollIn | kPollOut
  uint16_t got = 0;   // what is ready, errors and hang-ups included
};
// Waits up to timeoutMs (-1: no limit) for one entry to be ready; the number
// ready, or -1 on failure.
int PollSockets(PollEntry* entries, size_t count, int timeoutMs);

// Every address the system's resolver gives for `host` (an IPv6 literal
// without brackets); false when it gives none.
bool ResolveName(const std::string& host, std::vector<core::HttpAddress>* out);

}  // namespace qv::platform::net
