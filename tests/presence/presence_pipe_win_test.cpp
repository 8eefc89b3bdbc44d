// The worker against a real named-pipe peer: two empty pipe slots, the peer on
// the third, handshake and activity frames checked byte for byte, then the
// peer drops the connection and the worker reconnects.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/presence/discord_rpc.h"
#include "core/presence/discord_rpc_payload.h"
#include "support/fake_os.h"
#include "support/recording_sink.h"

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
  // One session: wait for the client, record its handshake, answer READY,
  // record its activity.
  bool Serve(HANDLE h, std::vector<Frame>& frames) {
    if (!ConnectNamedPipe(h, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return false;
    frames.push_back(ReadFrame(h));
    const std::vector<uint8_t> ready = BuildPresenceFrame(1, R"({"cmd":"DISPATCH","evt":"READY"})");
    DWORD wrote = 0;
    if (!WriteFile(h, ready.data(), static_cast<DWORD>(ready.size()), &wrote, nullptr)) return false;
    frames.push_back(ReadFrame(h));
    return true;
  }

 private:
  std::string name_;
};

TEST(PresencePipeWin, HandshakeActivityReconnectAndClear) {
  const std::string format = "\\\\.\\pipe\\qv-presence-test-" + std::to_string(GetCurrentProcessId()) + "-%d";
  char name2[MAX_PATH];
  std::snprintf(name2, sizeof name2, format.c_str(), 2);
  PipePeer peer(name2);
  HANDLE first = peer.NewInstance();
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  HANDLE second = INVALID_HANDLE_VALUE;
  HANDLE dropped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<Frame> session1, session2;
  bool ok1 = false, ok2 = false;
  std::thread server([&] {
    ok1 = peer.Serve(first, session1);
    second = peer.NewInstance();  // listening before the first goes away
    FlushFileBuffers(first);
    DisconnectNamedPipe(first);
    CloseHandle(first);
    SetEvent(dropped);
    ok2 = second != INVALID_HANDLE_VALUE && peer.Serve(second, session2);
  });

  std::unique_ptr<PresencePipe> pipe = MakePlatformPresencePipe(format);
  YieldClock clock;
  qv::test::RecordingSink sink;
  DiscordRpc rpc({pipe.get(), &clock, &sink,
                  [](std::function<void()>) {}});
  rpc.Configure(true, "4242");
  rpc.ApplyPresence("Driving \"bus\"", "Route 7", 2, 4);
  ASSERT_TRUE(rpc.RunPass());
  ASSERT_TRUE(pipe->IsOpen()) << "connected to slot 2";

  ASSERT_EQ(WaitForSingleObject(dropped, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(ok1);
  ASSERT_EQ(session1.size(), 2u);
  EXPECT_EQ(session1[0].opcode, 0u);
  EXPECT_EQ(session1[0].payload, R"({"v":1,"client_id":"4242"})");
  EXPECT_EQ(session1[1].opcode, 1u);
  EXPECT_EQ(session1[1].payload,
            BuildActivityPayload(99, GetCurrentProcessId(), "Driving \"bus\"", "Route 7 (2/4)", 1700000000));

  rpc.ApplyPresence("On foot", "Idle", 0, 0);
  rpc.RunPass();  // the write hits the dropped pipe
  EXPECT_FALSE(pipe->IsOpen());
  rpc.RunPass();  // reconnects to the peer's new instance and resends
  server.join();
  ASSERT_TRUE(ok2);
  ASSERT_EQ(session2.size(), 2u);
  EXPECT_EQ(session2[0].opcode, 0u);
  EXPECT_NE(session2[1].payload.find(R"("details":"On foot","state":"Idle")"), std::string::npos);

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
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
  CloseHandle(dropped);
}

TEST(PresencePipeWin, NoPeerMeansNoConnection) {
  const std::string format = "\\\\.\\pipe\\qv-presence-none-" + std::to_string(GetCurrentProcessId()) + "-%d";
  std::unique_ptr<PresencePipe> pipe = MakePlatformPresencePipe(format);
  for (int i = 0; i < kPresencePipeCount; ++i) EXPECT_FALSE(pipe->Open(i)) << i;
  EXPECT_FALSE(pipe->IsOpen());
}

}  // namespace
