#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/tcp_socket.h"
#include "platform/net/tcp_socket_common.h"

namespace qv::platform::net {
namespace {

uint16_t PortToNet(uint16_t port) { return htons(port); }

bool MakeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void CloseOnExec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

bool StartSockets() { return true; }

SocketHandle ListenOn(const core::HttpAddress& address, uint16_t port, uint16_t* boundPort) {
  const int fd = socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return kNoSocket;
  CloseOnExec(fd);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage storage;
  int length = 0;
  FillSocketAddress<sockaddr_storage, sockaddr_in, sockaddr_in6>(address, port, &storage, &length, AF_INET, AF_INET6,
                                                                 &PortToNet);
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), socklen_t(length)) != 0 || listen(fd, 128) != 0 ||
      !MakeNonBlocking(fd) || getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
    close(fd);
    return kNoSocket;
  }
  if (boundPort != nullptr)
    *boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return fd;
}

SocketHandle AcceptConnection(SocketHandle listener, core::HttpAddress* peer) {
  sockaddr_storage from{};
  socklen_t length = sizeof from;
  const int fd = accept(int(listener), reinterpret_cast<sockaddr*>(&from), &length);
  if (fd < 0) return kNoSocket;
  CloseOnExec(fd);
  if (!MakeNonBlocking(fd) ||
      (peer != nullptr && !ReadSocketAddress<sockaddr_in, sockaddr_in6>(&from, AF_INET, AF_INET6, peer))) {
    close(fd);
    return kNoSocket;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

SocketHandle StartConnect(const core::HttpAddress& address, uint16_t port) {
  const int fd = socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return kNoSocket;
  CloseOnExec(fd);
  sockaddr_storage storage;
  int length = 0;
  FillSocketAddress<sockaddr_storage, sockaddr_in, sockaddr_in6>(address, port, &storage, &length, AF_INET, AF_INET6,
                                                                 &PortToNet);
  if (!MakeNonBlocking(fd)) {
    close(fd);
    return kNoSocket;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (connect(fd, reinterpret_cast<sockaddr*>(&storage), socklen_t(length)) != 0 && errno != EINPROGRESS) {
    close(fd);
    return kNoSocket;
  }
  return fd;
}

int ConnectError(SocketHandle s) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(int(s), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno != 0 ? errno : -1;
  return error;
}

IoResult SendSome(SocketHandle s, const uint8_t* data, size_t size) {
  IoResult r;
  const ssize_t n = send(int(s), data, size, MSG_NOSIGNAL);
  if (n >= 0) {
    r.bytes = size_t(n);
  } else if (WouldBlock(errno) || errno == EINTR) {
    r.wouldBlock = true;
  } else {
    r.failed = true;
  }
  return r;
}

IoResult ReceiveSome(SocketHandle s, uint8_t* data, size_t size) {
  IoResult r;
  const ssize_t n = recv(int(s), data, size, 0);
  if (n > 0) {
    r.bytes = size_t(n);
  } else if (n == 0) {
    r.closed = true;
  } else if (WouldBlock(errno) || errno == EINTR) {
    r.wouldBlock = true;
  } else {
    r.failed = true;
  }
  return r;
}

void ShutdownSend(SocketHandle s) { shutdown(int(s), SHUT_WR); }
void CloseSocket(SocketHandle s) {
  if (s != kNoSocket) close(int(s));
}

bool SetBlocking(SocketHandle s, bool blocking) {
  const int flags = fcntl(int(s), F_GETFL, 0);
  if (flags < 0) return false;
  return fcntl(int(s), F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

int PollSockets(PollEntry* entries, size_t count, int timeoutMs) {
  std::vector<pollfd> fds(count);
  for (size_t i = 0; i < count; ++i) {
    fds[i].fd = int(entries[i].socket);
    fds[i].events = short(((entries[i].want & kPollIn) ? POLLIN : 0) | ((entries[i].want & kPollOut) ? POLLOUT : 0));
  }
  int n;
  do {
    n = poll(fds.data(), nfds_t(count), timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  for (size_t i = 0; i < count; ++i) {
    const short r = fds[i].revents;
    entries[i].got = uint16_t(((r & POLLIN) ? kPollIn : 0) | ((r & POLLOUT) ? kPollOut : 0) |
                              ((r & (POLLERR | POLLNVAL)) ? kPollError : 0) | ((r & POLLHUP) ? kPollHangUp : 0));
  }
  return n;
}

bool ResolveName(const std::string& host, std::vector<core::HttpAddress>* out) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  const bool any = CollectAddresses<addrinfo, sockaddr_in, sockaddr_in6>(found, AF_INET, AF_INET6, out);
  freeaddrinfo(found);
  return any;
}

}  // namespace qv::platform::net
