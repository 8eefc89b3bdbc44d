/*
 * Wraps Winsock TCP calls behind plain socket handles, with failures reported as return values.
 * Listening, connecting and name lookup first go through StartSockets; the other calls work on
 * handles those functions, or AcceptConnection, returned. Handles come back non-blocking, so a
 * caller waits in PollSockets and then accepts, sends or receives. Whoever receives a handle must
 * release it with CloseSocket.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>

#include "platform/net/tcp_socket.h"
#include "platform/net/tcp_socket_common.h"
#include "platform/utf.h"

namespace qv::platform::net {
namespace {

// Passed by pointer to FillSocketAddress. Port 80 (0x0050) becomes 0x5000 on a little-endian
// machine.
uint16_t PortToNet(uint16_t port) { return htons(port); }

SOCKET S(SocketHandle s) { return s == kNoSocket ? INVALID_SOCKET : SOCKET(s); }
SocketHandle H(SOCKET s) { return s == INVALID_SOCKET ? kNoSocket : SocketHandle(s); }

bool MakeNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

void NoDelay(SOCKET s) {
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace

// The static initializer runs once, even with several threads calling at the same time. A failed
// start is remembered too: later calls return false without trying again.
bool StartSockets() {
  // Never cleaned up: other threads of the process may still hold sockets.
  static const bool started = [] {
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  }();
  return started;
}

SocketHandle ListenOn(const core::HttpAddress& address, uint16_t port, uint16_t* boundPort) {
  if (!StartSockets()) return kNoSocket;
  // Not inheritable, so a child process cannot keep the port or connection open after this one
  // closes it.
  const SOCKET s = WSASocketW(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  // No other program may take the port while we hold it.
  const BOOL exclusive = TRUE;
  // Takes effect only when set before bind.
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_storage storage;
  int length = 0;
  FillSocketAddress<sockaddr_storage, sockaddr_in, sockaddr_in6>(address, port, &storage, &length, AF_INET, AF_INET6,
                                                                 &PortToNet);
  sockaddr_storage bound{};
  int boundLength = sizeof bound;
  // The tests run left to right and stop at the first failure. getsockname comes after bind
  // because with port 0 the system picks the port there, and boundPort must report that choice.
  if (bind(s, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(s, 128) != 0 || !MakeNonBlocking(s) ||
      getsockname(s, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
    closesocket(s);
    return kNoSocket;
  }
  if (boundPort != nullptr)
    *boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return H(s);
}

SocketHandle AcceptConnection(SocketHandle listener, core::HttpAddress* peer) {
  sockaddr_storage from{};
  int length = sizeof from;
  const SOCKET s = accept(S(listener), reinterpret_cast<sockaddr*>(&from), &length);
  // With a non-blocking listener this also covers no connection waiting; the caller gets the same
  // kNoSocket as for an error.
  if (s == INVALID_SOCKET) return kNoSocket;
  // A null peer skips reading the address. On failure the accepted socket is closed here, since
  // the caller never sees its handle.
  if (!MakeNonBlocking(s) ||
      (peer != nullptr && !ReadSocketAddress<sockaddr_in, sockaddr_in6>(&from, AF_INET, AF_INET6, peer))) {
    closesocket(s);
    return kNoSocket;
  }
  NoDelay(s);
  return H(s);
}

SocketHandle StartConnect(const core::HttpAddress& address, uint16_t port) {
  if (!StartSockets()) return kNoSocket;
  const SOCKET s = WSASocketW(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_storage storage;
  int length = 0;
  FillSocketAddress<sockaddr_storage, sockaddr_in, sockaddr_in6>(address, port, &storage, &length, AF_INET, AF_INET6,
                                                                 &PortToNet);
  // Must precede connect, which would otherwise block until the connection is made or fails.
  if (!MakeNonBlocking(s)) {
    closesocket(s);
    return kNoSocket;
  }
  NoDelay(s);
  // WSAEWOULDBLOCK means the attempt is under way, so a returned handle need not be connected yet;
  // ConnectError gives the outcome once polling reports the socket.
  if (connect(s, reinterpret_cast<sockaddr*>(&storage), length) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    closesocket(s);
    return kNoSocket;
  }
  return H(s);
}

int ConnectError(SocketHandle s) {
  int error = 0;
  int length = sizeof error;
  // If the query itself fails, its own error is returned, so 0 means no error either way.
  if (getsockopt(S(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) return WSAGetLastError();
  return error;
}

IoResult SendSome(SocketHandle s, const uint8_t* data, size_t size) {
  IoResult r;
  // Winsock takes an int length: a size of 0xC0000000 would turn negative, so at most 0x40000000
  // bytes go per call. The caller must continue from r.bytes, as a send may be partial.
  const int n = send(S(s), reinterpret_cast<const char*>(data), int(size > 0x40000000 ? 0x40000000 : size), 0);
  if (n >= 0) {
    r.bytes = size_t(n);
  } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
    r.wouldBlock = true;
  } else {
    r.failed = true;
  }
  return r;
}

IoResult ReceiveSome(SocketHandle s, uint8_t* data, size_t size) {
  IoResult r;
  // size must not be 0: recv would return 0, which is read below as the peer having closed.
  const int n = recv(S(s), reinterpret_cast<char*>(data), int(size > 0x40000000 ? 0x40000000 : size), 0);
  if (n > 0) {
    r.bytes = size_t(n);
  } else if (n == 0) {
    r.closed = true;
  } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
    r.wouldBlock = true;
  } else {
    r.failed = true;
  }
  return r;
}

// The peer sees the end of the stream while receiving here still works; the handle still needs
// CloseSocket.
void ShutdownSend(SocketHandle s) { shutdown(S(s), SD_SEND); }
void CloseSocket(SocketHandle s) {
  if (s != kNoSocket) closesocket(S(s));
}

bool SetBlocking(SocketHandle s, bool blocking) {
  // FIONBIO turns non-blocking mode on, hence the inversion.
  u_long on = blocking ? 0 : 1;
  return ioctlsocket(S(s), FIONBIO, &on) == 0;
}

int PollSockets(PollEntry* entries, size_t count, int timeoutMs) {
  std::vector<WSAPOLLFD> fds(count);
  for (size_t i = 0; i < count; ++i) {
    fds[i].fd = S(entries[i].socket);
    fds[i].events =
        short(((entries[i].want & kPollIn) ? POLLRDNORM : 0) | ((entries[i].want & kPollOut) ? POLLWRNORM : 0));
  }
  const int n = WSAPoll(fds.data(), ULONG(count), timeoutMs);
  // On failure the entries' got fields keep their old values; on a timeout they are all set to 0.
  if (n < 0) return -1;
  for (size_t i = 0; i < count; ++i) {
    const short r = fds[i].revents;
    // Errors and hang-ups are reported even when want did not ask for them.
    entries[i].got = uint16_t(((r & POLLRDNORM) ? kPollIn : 0) | ((r & POLLWRNORM) ? kPollOut : 0) |
                              ((r & (POLLERR | POLLNVAL)) ? kPollError : 0) | ((r & POLLHUP) ? kPollHangUp : 0));
  }
  return n;
}

bool ResolveName(const std::string& host, std::vector<core::HttpAddress>* out) {
  if (!StartSockets()) return false;
  const std::wstring wide = platform::Utf8ToWide(host);
  if (wide.empty()) return false;
  ADDRINFOW hints{};
  // Without a socket type the resolver may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(wide.c_str(), nullptr, &hints, &found) != 0) return false;
  // The addresses must be collected before the list is freed.
  const bool any = CollectAddresses<ADDRINFOW, sockaddr_in, sockaddr_in6>(found, AF_INET, AF_INET6, out);
  FreeAddrInfoW(found);
  return any;
}

}  // namespace qv::platform::net
