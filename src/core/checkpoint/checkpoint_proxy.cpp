/*
 * Runs a forward proxy on loopback: one relay thread polls the listener, a wake socket and the
 * sockets of its links, while detached threads do the name lookups that may block. A link normally
 * goes from reading a request head through lookup and connect to relaying bytes; a refusal sends a
 * short error reply instead, and a finished link is marked dead and swept at the end of the pass.
 * Relay and resolvers trade jobs and answers through Shared under its lock, matched by link id.
 * Shutdown joins the relay first and only then drains the resolvers.
 */
#include "core/checkpoint/checkpoint_proxy.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/net/proxy_request.h"
#include "platform/net/proxy_response.h"
#include "platform/net/proxy_target_rule.h"
#include "platform/net/tcp_socket.h"
#include "platform/rate_limit.h"

namespace qv::core {

namespace pn = platform::net;

namespace {

// A closing link's reply gets this long to reach a client that reads slowly.
constexpr uint32_t kReplyLingerMs = 5'000;
// The relay looks at its clock at least this often.
constexpr int kRelayTickMs = 1'000;
// Shutdown waits this long for lookups under way; a lookup still blocked in
// the system's resolver then finishes on its own and finds nothing to answer.
constexpr int kResolverDrainMs = 2'000;
// Host text in a log line is cut here.
constexpr int kLoggedHostChars = 80;

// A status without a case here goes out as 500, while the log line still shows the number the
// caller passed.
const char* StatusLine(int status) {
  switch (status) {
    case 400: return "HTTP/1.1 400 Bad Request\r\n";
    case 403: return "HTTP/1.1 403 Forbidden\r\n";
    case 408: return "HTTP/1.1 408 Request Timeout\r\n";
    case 431: return "HTTP/1.1 431 Request Header Fields Too Large\r\n";
    case 502: return "HTTP/1.1 502 Bad Gateway\r\n";
    case 503: return "HTTP/1.1 503 Service Unavailable\r\n";
    case 504: return "HTTP/1.1 504 Gateway Timeout\r\n";
    case 505: return "HTTP/1.1 505 HTTP Version Not Supported\r\n";
    default: return "HTTP/1.1 500 Internal Server Error\r\n";
  }
}

constexpr char kReplyTail[] = "Content-Length: 0\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n";
// Carries no Content-Length: whatever follows the blank line already belongs to the tunnel.
constexpr char kTunnelOpen[] = "HTTP/1.1 200 Connection established\r\n\r\n";

bool IsLoopbackPeer(const HttpAddress& a) {
  if (!a.v6) return a.bytes[0] == 127;
  static constexpr uint8_t kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(a.bytes, kLoop6, 16) == 0) return true;
  return std::memcmp(a.bytes, kMapped, 12) == 0 && a.bytes[12] == 127;
}

// Bytes waiting to go one way: a fixed window the relay reads into, which an
// appended head may briefly exceed.
class RelayBuffer {
 public:
  void Reserve(uint32_t capacity) {
    capacity_ = capacity;
    if (bytes_.size() < capacity) bytes_.resize(capacity);
  }
  size_t Used() const { return end_ - begin_; }
  // Counts only the room behind end_, not what was consumed in front: with a capacity of 65536,
  // begin_ 60000 and end_ 65536 it is 0 until the rest is sent. An append may push end_ past
  // capacity_, so the test also keeps the subtraction from wrapping.
  size_t Space() const { return end_ < capacity_ ? capacity_ - end_ : 0; }
  uint8_t* Tail() { return bytes_.data() + end_; }
  const uint8_t* Head() const { return bytes_.data() + begin_; }
  void Grew(size_t n) { end_ += n; }
  // n must not exceed Used(). Once empty, both marks go back to 0, which gives the reader the
  // whole window again.
  void Consumed(size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  // Not bounded by capacity_. Waiting bytes move to the front before the storage grows: with 100
  // bytes of storage, begin_ 40 and end_ 90, appending 30 moves the 50 waiting bytes to 0 and ends
  // at 80 without a resize. Pointers from Head() or Tail() do not survive this call.
  void Append(const void* data, size_t n) {
    if (begin_ > 0 && end_ + n > bytes_.size()) {
      std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ + n > bytes_.size()) bytes_.resize(end_ + n);
    std::memcpy(bytes_.data() + end_, data, n);
    end_ += n;
  }
  // Swapping with an empty vector gives the memory back, which clear() need not do. Append still
  // works afterwards and allocates just what it needs.
  void Release() {
    std::vector<uint8_t>().swap(bytes_);
    begin_ = end_ = 0;
    capacity_ = 0;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t capacity_ = 0;
};

enum class LinkState : uint8_t { kHead, kResolving, kConnecting, kRelay, kClosing, kDead };

struct Link {
  uint64_t id = 0;
  pn::SocketHandle client = pn::kNoSocket;
  pn::SocketHandle upstream = pn::kNoSocket;
  LinkState state = LinkState::kHead;
  uint32_t since = 0;  // when the state began, or the last byte relayed
  std::string head;
  pn::ProxyRequest request;
  // The host matched the allowed list, so OnResolved skips the check of its addresses.
  bool listed = false;
  std::vector<HttpAddress> addresses;
  size_t nextAddress = 0;
  RelayBuffer toUpstream;
  RelayBuffer toClient;
  // The Eof flags say a side has finished sending; the Shut flags say we have passed that end on
  // to the other side. So clientEof leads to upstreamShut, and upstreamEof to clientShut.
  bool clientEof = false;
  bool upstreamEof = false;
  bool clientShut = false;
  bool upstreamShut = false;
  // While set, upstream bytes collect in responseHead instead of going straight to toClient.
  bool readingResponseHead = false;
  bool upgraded = false;
  std::string responseHead;
};

}  // namespace

namespace checkpoint_detail {
// Names its link by id, not pointer, because the link may be swept while the lookup still runs.
struct ResolveJob {
  uint64_t link;
  std::string host;
};
struct ResolveAnswer {
  uint64_t link;
  bool ok;
  std::vector<HttpAddress> addresses;
};
}  // namespace checkpoint_detail
using checkpoint_detail::ResolveAnswer;
using checkpoint_detail::ResolveJob;

// Owned jointly by the proxy, the relay and each resolver thread, so a lookup that outlasts
// Shutdown still finds a valid lock. The lock guards the fields, except stopRelay, which is
// atomic, and resolve, which is set before any thread starts.
struct CheckpointProxy::Shared {
  std::mutex lock;
  std::condition_variable jobsReady;
  std::condition_variable resolversIdle;
  std::deque<ResolveJob> jobs;
  std::vector<ResolveAnswer> answers;
  bool stopping = false;
  uint32_t resolvers = 0;  // threads alive
  uint32_t busy = 0;       // of them, inside a lookup
  std::function<bool(const std::string&, std::vector<HttpAddress>*)> resolve;
  pn::SocketHandle wakeWrite = pn::kNoSocket;
  std::atomic<bool> stopRelay{false};

  void WakeRelay() {
    // Under the lock: Shutdown closes the socket under it.
    if (wakeWrite == pn::kNoSocket) return;
    const uint8_t one = 1;
    pn::SendSome(wakeWrite, &one, 1);  // full already: a wake is pending anyway
  }
};

namespace {

// Whoever starts this thread has already counted it in resolvers; the thread takes itself off the
// count as it leaves.
void ResolverThread(std::shared_ptr<CheckpointProxy::Shared> shared) {
  std::unique_lock<std::mutex> l(shared->lock);
  for (;;) {
    shared->jobsReady.wait(l, [&] { return shared->stopping || !shared->jobs.empty(); });
    if (shared->stopping) break;
    ResolveJob job = std::move(shared->jobs.front());
    shared->jobs.pop_front();
    ++shared->busy;
    // The lookup runs without the lock, so the relay can go on queueing jobs and Shutdown can set
    // stopping meanwhile.
    l.unlock();
    ResolveAnswer answer{job.link, false, {}};
    answer.ok = shared->resolve && shared->resolve(job.host, &answer.addresses);
    l.lock();
    --shared->busy;
    // The relay is already joined once stopping is set, so the answer is dropped.
    if (shared->stopping) break;
    shared->answers.push_back(std::move(answer));
    shared->WakeRelay();
  }
  --shared->resolvers;
  shared->resolversIdle.notify_all();
}

// The relay's own state: everything here is touched only by the relay thread.
class Relay {
 public:
  // deps and limits are kept by reference: the proxy that owns them must outlive the relay thread,
  // which the join in Shutdown ensures.
  Relay(const CheckpointProxyDeps& deps, const CheckpointLimits& limits, std::shared_ptr<CheckpointProxy::Shared> shared,
        pn::SocketHandle listener, pn::SocketHandle wakeRead)
      : deps_(deps),
        limits_(limits),
        shared_(std::move(shared)),
        listener_(listener),
        wakeRead_(wakeRead),
        refusals_(limits.refusalLinesFirst, limits.refusalLinesEvery) {}

  // Each pass polls, takes answers, accepts, serves the ready sockets, applies deadlines and
  // sweeps, in that order.
  void Run() {
    std::vector<pn::PollEntry> entries;
    std::vector<std::pair<Link*, bool>> owners;  // the link of each entry, and whether it is the upstream side
    while (!shared_->stopRelay.load(std::memory_order_acquire)) {
      entries.clear();
      owners.clear();
      // The wake socket and the listener keep places 0 and 1, so the owner of entry i is found at
      // i - 2.
      entries.push_back({wakeRead_, pn::kPollIn, 0});
      entries.push_back({listener_, pn::kPollIn, 0});
      for (auto& link : links_) AddEntries(*link, &entries, &owners);
      pn::PollSockets(entries.data(), entries.size(), NextTimeout());
      // One clock reading serves the whole pass, and each link's since is set from it, so since is
      // never ahead of now_.
      now_ = deps_.nowMs();
      // Draining comes before taking answers: a wake that arrives in between stays in the socket
      // and ends the next poll at once, so no answer is left waiting.
      if (entries[0].got != 0) DrainWake();
      TakeAnswers();
      // New links may make links_ reallocate, but that moves only the unique_ptrs; the Link
      // pointers in owners stay good.
      if (entries[1].got != 0) AcceptClients();
      for (size_t i = 2; i < entries.size(); ++i) {
        if (entries[i].got == 0) continue;
        Link& link = *owners[i - 2].first;
        // The link's client entry comes before its upstream entry and may have killed it. The
        // object still exists, since Sweep runs only after this loop.
        if (link.state == LinkState::kDead) continue;
        if (owners[i - 2].second)
          OnUpstream(link, entries[i].got);
        else
          OnClient(link, entries[i].got);
        if (link.state == LinkState::kRelay) AfterRelay(link);
      }
      CheckDeadlines();
      Sweep();
    }
    for (auto& link : links_) Close(*link);
    links_.clear();
  }

 private:
  void AddEntries(Link& link, std::vector<pn::PollEntry>* entries, std::vector<std::pair<Link*, bool>>* owners) {
    uint16_t client = 0;
    uint16_t upstream = 0;
    switch (link.state) {
      case LinkState::kHead:
        client = pn::kPollIn;
        break;
      case LinkState::kConnecting:
        upstream = pn::kPollOut;
        break;
      case LinkState::kRelay:
        // A full buffer stops the reading from its sender, so a slow receiver holds the sender
        // back through TCP instead of growing our memory.
        if (!link.clientEof && link.toUpstream.Space() > 0) client |= pn::kPollIn;
        if (link.toClient.Used() > 0) client |= pn::kPollOut;
        if (!link.upstreamEof && link.toClient.Space() > 0) upstream |= pn::kPollIn;
        if (link.toUpstream.Used() > 0) upstream |= pn::kPollOut;
        break;
      case LinkState::kClosing:
        client = link.toClient.Used() > 0 ? pn::kPollOut : pn::kPollIn;
        break;
      // A link waiting for its lookup polls nothing; its answer or its deadline moves it on.
      default:
        break;
    }
    if (client != 0) {
      entries->push_back({link.client, client, 0});
      owners->push_back({&link, false});
    }
    if (upstream != 0 && link.upstream != pn::kNoSocket) {
      entries->push_back({link.upstream, upstream, 0});
      owners->push_back({&link, true});
    }
  }

  uint32_t LimitOf(const Link& link) const {
    switch (link.state) {
      case LinkState::kHead: return limits_.headTimeoutMs;
      case LinkState::kResolving:
      case LinkState::kConnecting: return limits_.connectTimeoutMs;
      case LinkState::kRelay: return limits_.idleTimeoutMs;
      case LinkState::kClosing: return kReplyLingerMs;
      default: return 0;
    }
  }

  // The unsigned difference survives a wrap of the tick: since 0xFFFFFF00 and now 0x100 give 512
  // ms spent. A connecting link 14,600 ms into its 15,000 shortens the wait to 400 ms.
  int NextTimeout() {
    // Read afresh, because now_ dates from before the last pass's work and is still 0 on the first
    // one.
    const uint32_t now = deps_.nowMs();
    int64_t wait = kRelayTickMs;
    for (const auto& link : links_) {
      const uint32_t spent = now - link->since;
      const uint32_t limit = LimitOf(*link);
      wait = std::min<int64_t>(wait, spent >= limit ? 0 : int64_t(limit - spent));
    }
    return int(wait);
  }

  void DrainWake() {
    uint8_t sink[64];
    // Several wakes may have piled up; a byte left behind would end the next poll for nothing.
    while (pn::ReceiveSome(wakeRead_, sink, sizeof sink).bytes > 0) {
    }
  }

  void TakeAnswers() {
    std::vector<ResolveAnswer> answers;
    {
      std::lock_guard<std::mutex> l(shared_->lock);
      // The swap keeps the lock short: connecting and replying happen after it is released.
      answers.swap(shared_->answers);
    }
    for (ResolveAnswer& a : answers) {
      for (auto& link : links_) {
        // A link that timed out meanwhile is in another state, so its late answer is ignored.
        if (link->id != a.link || link->state != LinkState::kResolving) continue;
        OnResolved(*link, a);
        break;
      }
    }
  }

  void AcceptClients() {
    for (;;) {
      HttpAddress peer;
      const pn::SocketHandle s = pn::AcceptConnection(listener_, &peer);
      if (s == pn::kNoSocket) return;
      if (!IsLoopbackPeer(peer)) {
        LogLine("NetCheckpoint: closed a connection from outside this machine");
        pn::CloseSocket(s);
        continue;
      }
      if (links_.size() >= limits_.maxClients) {
        std::string reply = std::string(StatusLine(503)) + kReplyTail;
        // Tried once and not followed up: waiting for this client would need a link, and the limit
        // on those is reached.
        pn::SendSome(s, reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
        LogLine("NetCheckpoint: refused a client - too many connections");
        pn::CloseSocket(s);
        continue;
      }
      auto link = std::make_unique<Link>();
      link->id = ++lastId_;
      link->client = s;
      link->since = now_;
      links_.push_back(std::move(link));
    }
  }

  void OnClient(Link& link, uint16_t got) {
    if (link.state == LinkState::kHead) return ReadHead(link);
    if (link.state == LinkState::kClosing) return FlushReply(link, got);
    if (link.state != LinkState::kRelay) return;
    // Sending comes first, and a failure there kills the link, so the state is checked again
    // before reading. Room is checked again too, as poll can report a hang-up or error when
    // reading was not asked for.
    SendWaiting(link, got, link.client, link.toClient);
    if (link.state != LinkState::kDead && Readable(got) && !link.clientEof && link.toUpstream.Space() > 0)
      ReceiveAndForward(link, link.client, link.toUpstream, link.upstream, &link.clientEof);
  }

  // Hang-up and error count as readable because the receive is what tells an orderly end from a
  // failure.
  static bool Readable(uint16_t got) { return (got & (pn::kPollIn | pn::kPollHangUp | pn::kPollError)) != 0; }

  // One side of a tunnel: what waits for it goes out when it can take it.
  void SendWaiting(Link& link, uint16_t got, pn::SocketHandle side, RelayBuffer& toSide) {
    if (!(got & pn::kPollOut) || toSide.Used() == 0) return;
    const pn::IoResult r = pn::SendSome(side, toSide.Head(), toSide.Used());
    if (r.failed) return Kill(link);
    toSide.Consumed(r.bytes);
    // Bytes going out also count as activity, so a slow reader does not run into the idle limit
    // while it still takes data.
    if (r.bytes > 0) link.since = now_;
  }

  // What one side sent is read and sent straight on to the other, rather
  // than a poll later: most sends go through at once.
  void ReceiveAndForward(Link& link, pn::SocketHandle side, RelayBuffer& fromSide, pn::SocketHandle other,
                         bool* sideEof) {
    // Callers make sure there is room: a plain socket read into zero bytes returns 0, just as a
    // close does.
    const pn::IoResult r = pn::ReceiveSome(side, fromSide.Tail(), fromSide.Space());
    if (r.failed) return Kill(link);
    if (r.closed) *sideEof = true;
    fromSide.Grew(r.bytes);
    if (r.bytes > 0) {
      link.since = now_;
      Forward(link, other, fromSide);
    }
  }

  // Sends what waits in `buffer` to `to` as far as it goes without blocking.
  void Forward(Link& link, pn::SocketHandle to, RelayBuffer& buffer) {
    if (buffer.Used() == 0 || to == pn::kNoSocket) return;
    const pn::IoResult r = pn::SendSome(to, buffer.Head(), buffer.Used());
    if (r.failed) return Kill(link);
    // What did not fit stays in the buffer, and AddEntries then asks for kPollOut on that side.
    buffer.Consumed(r.bytes);
  }

  void OnUpstream(Link& link, uint16_t got) {
    if (link.state == LinkState::kConnecting) return OnConnectDone(link, got);
    if (link.state != LinkState::kRelay) return;
    SendWaiting(link, got, link.upstream, link.toUpstream);
    if (link.state == LinkState::kDead || !Readable(got) || link.upstreamEof || link.toClient.Space() == 0) return;
    if (link.readingResponseHead) return ReadResponseHead(link);
    ReceiveAndForward(link, link.upstream, link.toClient, link.client, &link.upstreamEof);
  }

  void ReadHead(Link& link) {
    uint8_t chunk[4096];
    // Reads at most one byte past the limit, enough to show that a head is too long. With a limit
    // of 16,384 and 16,380 bytes held, room is 5; it never falls below 1.
    const size_t room = pn::kMaxRequestHeadBytes + 1 - std::min(link.head.size(), pn::kMaxRequestHeadBytes);
    const pn::IoResult r = pn::ReceiveSome(link.client, chunk, std::min(sizeof chunk, room));
    if (r.failed || r.closed) return Kill(link);  // gone before asking: nothing to answer
    if (r.bytes == 0) return;
    link.head.append(reinterpret_cast<const char*>(chunk), r.bytes);
    size_t headBytes = 0;
    const pn::HeadScan scan = pn::ScanRequestHead(link.head, &headBytes);
    if (scan == pn::HeadScan::kIncomplete) return;
    if (scan == pn::HeadScan::kTooLarge) return Reply(link, 431, "request head over 16 KiB");
    pn::ProxyRequestVerdict v = pn::ParseProxyRequest(std::string_view(link.head).substr(0, headBytes));
    if (v.status != 0) return Reply(link, v.status, v.why);
    // Stored before the target is judged, so that a refusal's log line can name host and port.
    link.request = std::move(v.request);
    const char* why = nullptr;
    const std::string allowed = deps_.allowedHosts ? deps_.allowedHosts() : std::string();
    const pn::TargetStep step = pn::JudgeTarget(link.request, allowed, &why);
    if (step == pn::TargetStep::kRefused) return Reply(link, 403, why);
    link.listed = step == pn::TargetStep::kListed;
    // The windows are set up only now, so a client that never gets past its head costs no relay
    // memory.
    link.toUpstream.Reserve(limits_.bufferBytes);
    link.toClient.Reserve(limits_.bufferBytes);
    if (link.request.kind == pn::ProxyRequestKind::kAbsolute)
      link.toUpstream.Append(link.request.originHead.data(), link.request.originHead.size());
    // Bytes read beyond the head are the start of a body or of the tunnel's data and must follow
    // the rewritten head. With 350 bytes held and a head of 300, the last 50 go here.
    link.toUpstream.Append(link.head.data() + headBytes, link.head.size() - headBytes);
    std::string().swap(link.head);
    std::string().swap(link.request.originHead);
    link.state = LinkState::kResolving;
    link.since = now_;
    std::lock_guard<std::mutex> l(shared_->lock);
    shared_->jobs.push_back({link.id, pn::ResolverName(link.request)});
    // One more lookup thread while every one is busy, up to the limit.
    if (shared_->resolvers - shared_->busy < shared_->jobs.size() && shared_->resolvers < limits_.resolverThreads) {
      // Idle threads are compared with the queue length, not with zero, because a thread already
      // notified may not have taken its job yet. With 2 threads, 1 busy and 2 jobs queued, a third
      // starts. Counting it here, under the lock, lets the next request see it.
      ++shared_->resolvers;
      // Detached because a lookup can block in the system for longer than Shutdown is willing to
      // wait.
      std::thread(ResolverThread, shared_).detach();
    }
    shared_->jobsReady.notify_one();
  }

  void OnResolved(Link& link, ResolveAnswer& answer) {
    if (!answer.ok || answer.addresses.empty()) return Reply(link, 502, "name not resolved");
    if (!link.listed) {
      if (const char* why = pn::JudgeAddresses(answer.addresses, deps_.isLocal)) return Reply(link, 403, why);
    }
    // The addresses checked are the only ones ever connected to.
    link.addresses = std::move(answer.addresses);
    link.nextAddress = 0;
    ConnectNext(link);
  }

  // Serves both the first attempt and the one after each failure. The index moves on before the
  // result is known, so no entry is tried twice.
  void ConnectNext(Link& link) {
    if (link.upstream != pn::kNoSocket) {
      pn::CloseSocket(link.upstream);
      link.upstream = pn::kNoSocket;
    }
    while (link.nextAddress < link.addresses.size()) {
      const pn::SocketHandle s = pn::StartConnect(link.addresses[link.nextAddress++], link.request.port);
      if (s == pn::kNoSocket) continue;
      link.upstream = s;
      link.state = LinkState::kConnecting;
      // Each attempt gets the full connect limit. Running into it answers 504 through
      // CheckDeadlines, while a failed connect goes on to the next address.
      link.since = now_;
      return;
    }
    Reply(link, 502, "could not connect");
  }

  void OnConnectDone(Link& link, uint16_t got) {
    int error = pn::ConnectError(link.upstream);
    // An error or hang-up without writability counts as a failed connect even when the socket
    // reports no error code.
    if (error == 0 && (got & (pn::kPollError | pn::kPollHangUp)) && !(got & pn::kPollOut)) error = -1;
    if (error != 0) return ConnectNext(link);
    link.state = LinkState::kRelay;
    link.since = now_;
    // A CONNECT client hears 200 only now that the upstream is connected, so a failure until here
    // could still be answered with an error status. A plain request waits for the origin's own
    // answer instead.
    if (link.request.kind == pn::ProxyRequestKind::kConnect)
      link.toClient.Append(kTunnelOpen, sizeof kTunnelOpen - 1);
    else
      link.readingResponseHead = true;
  }

  void ReadResponseHead(Link& link) {
    uint8_t chunk[4096];
    const pn::IoResult r = pn::ReceiveSome(link.upstream, chunk, sizeof chunk);
    if (r.failed) return Kill(link);
    if (r.closed) {
      link.upstreamEof = true;
      return Reply(link, 502, "origin closed before its answer");
    }
    link.responseHead.append(reinterpret_cast<const char*>(chunk), r.bytes);
    if (r.bytes > 0) link.since = now_;
    // One read may hold several heads. If a 25-byte 100 Continue is followed by the final head,
    // the first round passes on the interim one and erases its 25 bytes, and the second handles
    // the rest.
    for (;;) {
      std::string rewritten;
      size_t used = 0;
      bool interim = false;
      const pn::ResponseHeadStep step = pn::RewriteResponseHead(link.responseHead, &rewritten, &used, &interim);
      if (step == pn::ResponseHeadStep::kIncomplete) return;
      if (step == pn::ResponseHeadStep::kBad) return Reply(link, 502, "malformed answer from the origin");
      if (step == pn::ResponseHeadStep::kPassOn) {
        // With used at 0, the append below sends the collected bytes unchanged, head included.
        link.upgraded = true;
        used = 0;
      } else {
        link.toClient.Append(rewritten.data(), rewritten.size());
        if (interim) {
          link.responseHead.erase(0, used);
          continue;
        }
      }
      // Whatever came after the head is already body; from here on ReceiveAndForward carries the
      // rest.
      link.toClient.Append(link.responseHead.data() + used, link.responseHead.size() - used);
      std::string().swap(link.responseHead);
      link.readingResponseHead = false;
      return;
    }
  }

  // Half-closes follow the ends as they arrive; an absolute-form request
  // ends with its answer.
  void AfterRelay(Link& link) {
    // The end is passed on only after the buffer has drained, or the last bytes would be cut off.
    if (link.clientEof && link.toUpstream.Used() == 0 && !link.upstreamShut) {
      pn::ShutdownSend(link.upstream);
      link.upstreamShut = true;
    }
    if (link.upstreamEof && link.toClient.Used() == 0 && !link.clientShut) {
      // Closing the link is what ends the exchange for the client. An upgraded link carries on
      // both ways like a tunnel.
      if (link.request.kind == pn::ProxyRequestKind::kAbsolute && !link.upgraded) return Kill(link);
      pn::ShutdownSend(link.client);
      link.clientShut = true;
    }
    if (link.clientShut && link.upstreamShut) Kill(link);
  }

  // Nothing here renews since, so the linger limit counts from Reply, and a client that keeps
  // sending cannot hold the link longer.
  void FlushReply(Link& link, uint16_t got) {
    if (link.toClient.Used() > 0) {
      if (!(got & pn::kPollOut)) {
        if (got & (pn::kPollError | pn::kPollHangUp)) Kill(link);
        return;
      }
      const pn::IoResult r = pn::SendSome(link.client, link.toClient.Head(), link.toClient.Used());
      if (r.failed) return Kill(link);
      link.toClient.Consumed(r.bytes);
      // Tells the client the reply is complete while our side can still read; AddEntries then
      // polls for input.
      if (link.toClient.Used() == 0) pn::ShutdownSend(link.client);
      return;
    }
    // The reply is out: read what the client still sends until it closes, so
    // our close does not reset the connection under the reply.
    uint8_t sink[1024];
    const pn::IoResult r = pn::ReceiveSome(link.client, sink, sizeof sink);
    if (r.failed || r.closed) Kill(link);
  }

  // Bytes still queued either way are dropped, so the reply does not get mixed into them. The link
  // lives on in kClosing until FlushReply or the linger limit ends it.
  void Reply(Link& link, int status, const char* why) {
    LogRefusal(link, status, why);
    if (link.upstream != pn::kNoSocket) {
      pn::CloseSocket(link.upstream);
      link.upstream = pn::kNoSocket;
    }
    link.toUpstream.Release();
    link.toClient.Release();
    link.toClient.Append(StatusLine(status), std::strlen(StatusLine(status)));
    link.toClient.Append(kReplyTail, sizeof kReplyTail - 1);
    std::string().swap(link.head);
    link.state = LinkState::kClosing;
    link.since = now_;
  }

  void CheckDeadlines() {
    for (auto& link : links_) {
      if (link->state == LinkState::kDead || now_ - link->since < LimitOf(*link)) continue;
      switch (link->state) {
        case LinkState::kHead: Reply(*link, 408, "request head too slow"); break;
        case LinkState::kResolving: Reply(*link, 504, "name lookup timed out"); break;
        case LinkState::kConnecting: Reply(*link, 504, "connect timed out"); break;
        default: Kill(*link); break;  // an idle tunnel, or a reply nobody reads
      }
    }
  }

  // Only marks the link: its sockets stay open until Sweep, so entries later in the same pass do
  // not meet a closed handle.
  void Kill(Link& link) { link.state = LinkState::kDead; }

  void Close(Link& link) {
    pn::CloseSocket(link.client);
    pn::CloseSocket(link.upstream);
    link.client = link.upstream = pn::kNoSocket;
  }

  void Sweep() {
    auto dead = std::remove_if(links_.begin(), links_.end(), [this](std::unique_ptr<Link>& link) {
      if (link->state != LinkState::kDead) return false;
      Close(*link);
      return true;
    });
    links_.erase(dead, links_.end());
  }

  void LogRefusal(const Link& link, int status, const char* why) {
    // LogRefusal and LogLine share one limiter, so a flood of either kind uses up the same
    // allowance of lines.
    if (!refusals_.ShouldLog() || deps_.log == nullptr) return;
    char line[256];
    // The host and port only: a path or query may carry what was never meant for the log.
    if (!link.request.host.empty())
      std::snprintf(line, sizeof line, "NetCheckpoint: refused %.*s:%u (%d) - %s", kLoggedHostChars,
                    link.request.host.c_str(), unsigned(link.request.port), status, why);
    else
      std::snprintf(line, sizeof line, "NetCheckpoint: refused a request (%d) - %s", status, why);
    deps_.log->Line(kLogWrn, line);
  }

  void LogLine(const char* text) {
    if (refusals_.ShouldLog() && deps_.log != nullptr) deps_.log->Line(kLogWrn, text);
  }

  const CheckpointProxyDeps& deps_;
  const CheckpointLimits& limits_;
  std::shared_ptr<CheckpointProxy::Shared> shared_;
  pn::SocketHandle listener_;
  pn::SocketHandle wakeRead_;
  std::vector<std::unique_ptr<Link>> links_;
  uint64_t lastId_ = 0;
  uint32_t now_ = 0;
  platform::RateLimiter refusals_;
};

}  // namespace

CheckpointProxy::CheckpointProxy(CheckpointProxyDeps deps, CheckpointLimits limits)
    : deps_(std::move(deps)), limits_(limits) {}

CheckpointProxy::~CheckpointProxy() { Shutdown(); }

// Returns at once while a port is published. A failed start leaves port_ at 0, so it can be tried
// again. Init and Shutdown change shared_ without a lock and must not run at the same time.
bool CheckpointProxy::Init() {
  if (Port() != 0) return true;
  HttpAddress loopback;
  loopback.bytes[0] = 127;
  loopback.bytes[3] = 1;
  uint16_t port = 0;
  const pn::SocketHandle listener = pn::StartSockets() ? pn::ListenOn(loopback, 0, &port) : pn::kNoSocket;
  // The relay's wake-up: a connected pair on loopback, the same on every system.
  uint16_t wakePort = 0;
  const pn::SocketHandle wakeListener = pn::ListenOn(loopback, 0, &wakePort);
  const pn::SocketHandle wakeWrite =
      wakeListener == pn::kNoSocket ? pn::kNoSocket : pn::StartConnect(loopback, wakePort);
  pn::SocketHandle wakeRead = pn::kNoSocket;
  if (wakeWrite != pn::kNoSocket) {
    pn::PollEntry e{wakeListener, pn::kPollIn, 0};
    // The wait is bounded at 5 seconds, so start-up cannot hang on the wake pair; without an
    // accepted socket, Init fails below.
    if (pn::PollSockets(&e, 1, 5'000) > 0) wakeRead = pn::AcceptConnection(wakeListener, nullptr);
  }
  // The accepted socket does not depend on its listener, which is needed for this one connection
  // only.
  pn::CloseSocket(wakeListener);
  if (listener == pn::kNoSocket || wakeRead == pn::kNoSocket) {
    pn::CloseSocket(listener);
    pn::CloseSocket(wakeWrite);
    pn::CloseSocket(wakeRead);
    if (deps_.log != nullptr)
      deps_.log->Line(kLogErr,
                      "NetCheckpoint: cannot listen on 127.0.0.1 - server pages, radio streams and downloads are "
                      "refused");
    return false;
  }
  shared_ = std::make_shared<Shared>();
  shared_->resolve = deps_.resolve;
  shared_->wakeWrite = wakeWrite;
  auto shared = shared_;
  relay_ = std::thread([this, shared, listener, wakeRead] {
    Relay relay(deps_, limits_, shared, listener, wakeRead);
    relay.Run();
    pn::CloseSocket(listener);
    pn::CloseSocket(wakeRead);
  });
  // Published last, when the relay has been started. The listener is already open, so an early
  // client just waits in its queue.
  port_.store(port, std::memory_order_release);
  if (deps_.log != nullptr) {
    char line[96];
    std::snprintf(line, sizeof line, "NetCheckpoint: listening on 127.0.0.1:%u", unsigned(port));
    deps_.log->Line(kLogInf, line);
  }
  return true;
}

void CheckpointProxy::Wake() {
  if (!shared_) return;
  std::lock_guard<std::mutex> l(shared_->lock);
  shared_->WakeRelay();
}

void CheckpointProxy::Shutdown() {
  if (!shared_) return;
  port_.store(0, std::memory_order_release);
  shared_->stopRelay.store(true, std::memory_order_release);
  // Comes after stopRelay is set, so the relay sees the flag as soon as it leaves its poll.
  Wake();
  // Only the relay queues jobs and starts resolvers, so after the join neither number can grow.
  if (relay_.joinable()) relay_.join();
  std::unique_lock<std::mutex> l(shared_->lock);
  shared_->stopping = true;
  shared_->jobs.clear();
  shared_->jobsReady.notify_all();
  // The wait gives up the lock, which the resolvers need to count themselves out.
  shared_->resolversIdle.wait_for(l, std::chrono::milliseconds(kResolverDrainMs),
                                  [&] { return shared_->resolvers == 0; });
  pn::CloseSocket(shared_->wakeWrite);
  shared_->wakeWrite = pn::kNoSocket;
  // Unlocked before the reset, because dropping the last reference destroys the mutex. A resolver
  // still in its lookup keeps Shared alive through its own reference.
  l.unlock();
  shared_.reset();
}

}  // namespace qv::core
