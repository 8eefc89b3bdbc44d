// The four layer commands from hostile bytes, over fake backends. An input is
// a list of commands, each a byte of way, two bytes of length (little end
// first) and that many bytes of body. The way's low two bits pick the command
// (16, 17, 18 or 20), bit 2 lets every open page answer with the body, bit 3
// runs a frame's Tick. After each command: every rectangle finite and inside
// the screen, at most eight live browsers, at most 64 queued page messages.
// Every input starts on a fresh manager and frees all it made, so a crash
// replays from its one input and anything left behind is a real leak; after
// it no backend is left alive.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "network/rpc/rpc_inline_handlers.h"
#include "nui/fake_backend.h"
#include "support/fuzz_exact_block.h"
#include "support/fuzz_oracle.h"
#include "wire/bitstream.h"

namespace {

using qv::ui::NuiManager;

struct Fixture {
  qv::test::BackendWorld& world = qv::test::FuzzBackendWorld();
  qv::ui::NuiManagerDeps deps{[this] { return static_cast<qv::ui::IBrowserBackend*>(new qv::test::FakeBackend(world)); },
                              [](uint8_t, RakNet::BitStream*) { return true; }, nullptr, nullptr};
  NuiManager mgr{deps};
  Fixture() { mgr.Init(); }
};

Fixture* g = nullptr;

// Frame ticks and page answers an input may ask for. Each one walks every
// open layer (an answer every live page's handler); uncapped, an input of
// many short commands asked for one after each and they were most of its time.
// The commands themselves are never cut.
constexpr int kTicksAsked = 4, kAnswersAsked = 4;
int g_ticksLeft = 0, g_answersLeft = 0;

// Built once: the handlers reach the manager through `g`.
const qv::network::InlineTargets& Targets() {
  static const qv::network::InlineTargets targets = [] {
    qv::network::InlineTargets t{};
    t.uiCloseLayer = [](uint8_t l) { g->mgr.CloseFromServer(l); };
    t.uiCloseAll = [] { g->mgr.CloseAllFromServer(); };
    t.uiRecomputeInput = [] { g->mgr.RecomputeCapture(); };
    t.uiRect = [](uint8_t l, float x, float y, float w, float h) { g->mgr.SetRectFromServer(l, x, y, w, h); };
    return t;
  }();
  return targets;
}

QV_FUZZ_ORACLE void Check() {
  // The backends not deleted, counted as they are made and deleted.
  if (*g->world.live > qv::ui::kNuiLayerCount) std::abort();
  if (g->mgr.QueuedPageMessages() > qv::ui::kNuiMaxQueuedPageMessages) std::abort();
  for (uint8_t i = 0; i < qv::ui::kNuiLayerCount; ++i) {
    const qv::ui::NuiLayer& l = g->mgr.Layer(i);
    // Each test fails for NaN, and x + w (y + h) is no finite bound for an
    // infinite side: a rectangle passing them all is finite.
    if (!(l.x >= 0 && l.y >= 0 && l.w > 0 && l.h > 0 && l.x + l.w <= 1.0001f && l.y + l.h <= 1.0001f)) std::abort();
  }
  // Deleted backends need no record any more (kept a while, not swept each time).
  if (g->world.made.size() > 2 * qv::ui::kNuiLayerCount)
    std::erase_if(g->world.made, [](const auto& r) { return r->deleted; });
}

// The body as a block of exactly its size, so a read past either end is caught
// (the length field is 16 bits, so every body fits).
qv::test::ExactBlock& BodyBlock() {
  static qv::test::ExactBlock block(0xFFFF);
  return block;
}

void RunCommand(uint8_t way, const uint8_t* body, size_t size) {
  RakNet::BitStream stream(BodyBlock().Hold(body, size), static_cast<uint32_t>(size), false);
  switch (way & 3) {
    case 0: g->mgr.OnUiOpen(&stream); break;
    case 1: qv::network::DecodeUiClose(stream, Targets()); break;
    case 2: g->mgr.OnUiMessage(&stream); break;
    default: qv::network::DecodeUiRect(stream, Targets()); break;
  }
  if ((way & 4) != 0 && g_answersLeft > 0) {
    --g_answersLeft;
    // A string of the body's bytes with nothing addressable past its end.
    static qv::test::ExactString pageText;
    const std::string& text = pageText.Hold(std::string_view(reinterpret_cast<const char*>(body), size));
    for (const auto& r : g->world.made)
      if (!r->deleted && r->onMessage) r->onMessage(text);
  }
  if ((way & 8) != 0 && g_ticksLeft > 0) {
    --g_ticksLeft;
    g->mgr.Tick();
  }
  Check();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    Fixture fixture;
    g = &fixture;
    g_ticksLeft = kTicksAsked;
    g_answersLeft = kAnswersAsked;
    size_t at = 0;
    while (at < size) {
      const uint8_t way = data[at++];
      size_t length = 0;
      if (at < size) length = data[at++];
      if (at < size) length |= static_cast<size_t>(data[at++]) << 8;
      length = std::min(length, size - at);
      RunCommand(way, data + at, length);
      at += length;
    }
    g = nullptr;
  }
  qv::test::EndFuzzInput(qv::test::FuzzBackendWorld());
  return 0;
}
