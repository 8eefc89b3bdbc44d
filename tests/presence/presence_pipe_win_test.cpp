// The worker against a real named-pipe peer: two empty pipe slots, the peer on
// the third, handshake and activity frames checked byte for byte, then the
// peer drops the connection and the worker reconnects.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/presence/discord_rpc.h"
#include "core/presence/discord_rpc_payload.h"
#include "support/fake_os.h"
#include "support/recording_sink.h"
#include "support/time_scale.h"

namespace {

using namespace qv::core;

// Waits shortened to a yield: the peer answers at once.
struct YieldClock : qv::test::FakeOs {
  YieldClock() {
    unixTime = 1700000000;
    tick = 99;
    pid = GetCurrentProcessId();
    onSleep = [](uint32_t) { ::Sleep(1); };
  }
};

struct Frame {
  uint32_t opcode = ~0u;
  std::string payload;
};

bool ReadExact(HANDLE h, void* out, DWORD size) {
  DWORD done = 0;
  while (done < size) {
    DWORD got = 0;
    if (!ReadFile(h, static_cast<char*>(out) + done, size - done, &got, nullptr) || got == 0) return false;
    done += got;
  }
  return true;
}

Frame ReadFrame(HANDLE h) {
  uint32_t header[2] = {};
  Frame f;
  if (!ReadExact(h, header, sizeof header) || header[1] > 65536) return f;
  f.payload.resize(header[1]);
  if (header[1] && !ReadExact(h, f.payload.data(), header[1])) return f;
  f.opcode = header[0];
  return f;
}

class PipePeer {
 public:
  explicit PipePeer(const std::string& name) : name_(name) {}
  HANDLE NewInstance() {
    return CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
  }
  // One session: wait for the client, record its handshake, answer READY
  // (then `answered` is set), record its activity.
  bool Serve(HANDLE h, std::vector<Frame>& frames, HANDLE answered) {
    if (!ConnectNamedPipe(h, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return false;
    frames.push_back(ReadFrame(h));
    const std::vector<uint8_t> ready = BuildPresenceFrame(1, R"({"cmd":"DISPATCH","evt":"READY"})");
    DWORD wrote = 0;
    if (!WriteFile(h, ready.data(), static_cast<DWORD>(ready.size()), &wrote, nullptr)) return false;
    SetEvent(answered);
    frames.push_back(ReadFrame(h));
    return true;
  }

 private:
  std::string name_;
};

// The peer's two sessions on a thread of its own: the first, then a drop with
// a new instance listening, then the second. Owned by the case: should an
// assertion end the case early, the thread is released (a client connects to
// an instance it still waits on) and joined; what it touches is shared with
// it, so even a thread that never ends reaches nothing of the case's stack.
class PeerServer {
 public:
  struct State {
    explicit State(const std::string& pipeName) : peer(pipeName), name(pipeName) {}
    ~State() {
      if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
      CloseHandle(dropped);
      CloseHandle(answered);
      CloseHandle(finished);
    }
    PipePeer peer;
    std::string name;
    HANDLE first = INVALID_HANDLE_VALUE, second = INVALID_HANDLE_VALUE;
    HANDLE dropped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE answered = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // READY written
    HANDLE finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // both sessions over
    std::vector<Frame> session1, session2;
    bool ok1 = false, ok2 = false;
    std::atomic<bool> done{false};
  };

  explicit PeerServer(const std::string& pipeName) : state_(std::make_shared<State>(pipeName)) {
    state_->first = state_->peer.NewInstance();
  }
  ~PeerServer() {
    if (!thread_.joinable()) return;
    for (int i = 0; i < 1000 && !state_->done.load(); ++i) {
      HANDLE client = CreateFileA(state_->name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
      if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
      Sleep(10);
    }
    if (state_->done.load()) thread_.join();
    else thread_.detach();
  }
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  void Start() {
    thread_ = std::thread([s = state_] {
      s->ok1 = s->peer.Serve(s->first, s->session1, s->answered);
      s->second = s->peer.NewInstance();  // listening before the first goes away
      FlushFileBuffers(s->first);
      DisconnectNamedPipe(s->first);
      CloseHandle(s->first);
      SetEvent(s->dropped);
      s->ok2 = s->second != INVALID_HANDLE_VALUE && s->peer.Serve(s->second, s->session2, s->answered);
      s->done.store(true);
      SetEvent(s->finished);
    });
  }
  State& operator*() { return *state_; }

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

TEST(PresencePipeWin, HandshakeActivityReconnectAndClear) {
  const std::string format = "\\\\.\\pipe\\qv-presence-test-" + std::to_string(GetCurrentProcessId()) + "-%d";
  char name2[MAX_PATH];
  std::snprintf(name2, sizeof name2, format.c_str(), 2);
  PeerServer server(name2);
  PeerServer::State& peer = *server;
  ASSERT_NE(peer.first, INVALID_HANDLE_VALUE);
  server.Start();

  std::unique_ptr<PresencePipe> pipe = MakePlatformPresencePipe(format);
  // The worker's waits for READY end when the peer has written it (a loaded
  // machine may take longer than the worker's own 40 checks would at a
  // millisecond each); the limit is the harness's.
  YieldClock clock;
  clock.onSleep = [answered = peer.answered](uint32_t) { WaitForSingleObject(answered, qv::test::ScaledMs(30000)); };
  qv::test::RecordingSink sink;
  DiscordRpc rpc({pipe.get(), &clock, &sink,
                  [](std::function<void()>) {}});
  rpc.Configure(true, "4242");
  rpc.ApplyPresence("Driving \"bus\"", "Route 7", 2, 4);
  ASSERT_TRUE(rpc.RunPass());
  ASSERT_TRUE(pipe->IsOpen()) << "connected to slot 2";

  ASSERT_EQ(WaitForSingleObject(peer.dropped, qv::test::ScaledMs(10000)), WAIT_OBJECT_0);
  ASSERT_TRUE(peer.ok1);
  ASSERT_EQ(peer.session1.size(), 2u);
  EXPECT_EQ(peer.session1[0].opcode, 0u);
  EXPECT_EQ(peer.session1[0].payload, R"({"v":1,"client_id":"4242"})");
  EXPECT_EQ(peer.session1[1].opcode, 1u);
  EXPECT_EQ(peer.session1[1].payload,
            BuildActivityPayload(99, GetCurrentProcessId(), "Driving \"bus\"", "Route 7 (2/4)", 1700000000));

  rpc.ApplyPresence("On foot", "Idle", 0, 0);
  rpc.RunPass();  // the write hits the dropped pipe
  EXPECT_FALSE(pipe->IsOpen());
  ResetEvent(peer.answered);  // the next READY is the second session's
  rpc.RunPass();  // reconnects to the peer's new instance and resends
  ASSERT_EQ(WaitForSingleObject(peer.finished, qv::test::ScaledMs(10000)), WAIT_OBJECT_0);
  ASSERT_TRUE(peer.ok2);
  ASSERT_EQ(peer.session2.size(), 2u);
  EXPECT_EQ(peer.session2[0].opcode, 0u);
  EXPECT_NE(peer.session2[1].payload.find(R"("details":"On foot","state":"Idle")"), std::string::npos);

  rpc.SetEnabled(false);
  rpc.RunPass();
  rpc.RunPass();
  EXPECT_FALSE(pipe->IsOpen());
  auto count = [&](const std::string& line) {
    return std::count_if(sink.lines.begin(), sink.lines.end(), [&](const auto& l) { return l.text == line; });
  };
  EXPECT_EQ(count("DiscordRpc: connected (READY received)"), 2);
  EXPECT_EQ(count("DiscordRpc: pipe write failed - reconnecting"), 1);
  EXPECT_EQ(count("DiscordRpc: presence cleared (disabled)"), 1);
}

TEST(PresencePipeWin, NoPeerMeansNoConnection) {
  const std::string format = "\\\\.\\pipe\\qv-presence-none-" + std::to_string(GetCurrentProcessId()) + "-%d";
  std::unique_ptr<PresencePipe> pipe = MakePlatformPresencePipe(format);
  for (int i = 0; i < kPresencePipeCount; ++i) EXPECT_FALSE(pipe->Open(i)) << i;
  EXPECT_FALSE(pipe->IsOpen());
}

}  // namespace
