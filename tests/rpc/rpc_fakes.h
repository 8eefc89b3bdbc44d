/*
 * Stands in for the hooks, callbacks and clock that RpcManager gets through its dependencies. A
 * test creates the fake, builds the manager from Deps(), then scripts answers and reads counters
 * through the fake's fields.
 */
#pragma once
// A manager over scripted access-layer answers and a hand-set clock.
#include <cstdint>
#include <vector>

#include "network/rpc/rpc_manager.h"
#include "platform/game_memory.h"

namespace qv::test {

struct FakeRpcAccess {
  int failHooksFor = 0;  // InitRakNetHooks fails this many times, then succeeds
  int hookCalls = 0;
  uint32_t detourAddress = 0;
  bool rearmResult = false;
  int rearmCalls = 0;
  std::vector<int> callbackKinds;
  std::vector<kx::sdk::RpcCallback> rpcCallbacks;
  int chatCommandCalls = 0;
  uint32_t now = 0;
  std::vector<uint32_t> sleeps;

  // The lambdas in Deps() capture nothing and look the fake up here on each call, so one static
  // set serves every test. Only one fake may live at a time, since constructing one replaces the
  // pointer and destroying one clears it.
  static FakeRpcAccess*& Current() {
    static FakeRpcAccess* current = nullptr;
    return current;
  }
  FakeRpcAccess() { Current() = this; }
  ~FakeRpcAccess() { Current() = nullptr; }

  static const network::RpcManagerDeps& Deps() {
    static const network::RpcManagerDeps deps{
        .initRakNetHooks = [] { return ++Current()->hookCalls > Current()->failHooksFor; },
        .sampInfo = [] { return 0x1000u; },
        .rakClientSlot = [] { return 0x2000u; },
        .clientInSlot = [](uint32_t) { return 0x3000u; },
        .handleRpcPacketAddress = [] { return Current()->detourAddress; },
        .rearmIncomingRpcHook =
            [] {
              FakeRpcAccess* f = Current();
              ++f->rearmCalls;
              // A successful re-arm also puts the jump byte into the bound memory, because the
              // manager reads it back.
              if (f->rearmResult) {
                const uint8_t jump = 0xE9;
                platform::Mem().Write(f->detourAddress, &jump, 1);
              }
              return f->rearmResult;
            },
        .registerRpcCallback =
            [](kx::sdk::CallbackKind kind, kx::sdk::RpcCallback cb) {
              Current()->callbackKinds.push_back(kind);
              Current()->rpcCallbacks.push_back(std::move(cb));
            },
        .registerPacketCallback =
            [](kx::sdk::CallbackKind kind, kx::sdk::PacketCallback) { Current()->callbackKinds.push_back(kind); },
        .registerChatCommands = [] { ++Current()->chatCommandCalls; },
        .tickMs = [] { return Current()->now; },
        .sleepMs =
            [](uint32_t ms) {
              Current()->sleeps.push_back(ms);
              // Sleeping only moves the clock, so retry loops finish at once.
              Current()->now += ms;
            },
    };
    return deps;
  }
};

}  // namespace qv::test
