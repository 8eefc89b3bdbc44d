// Page messages from hostile bytes, on a fake clock. The input is a list of
// frames: a byte of clock step (x8 ms), a byte of length, then that many
// bytes of message. After each message: every link that reached the shell is
// a plain http(s) link and came at least a second after the one before; the
// key reader never returns more than it read. After the input no backend is
// left alive.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nui/fake_backend.h"
#include "support/fuzz_exact_block.h"
#include "support/fuzz_oracle.h"
#include "ui/loadscreen/loadscreen.h"
#include "ui/loadscreen/loadscreen_text.h"
#include "ui/nui/nui_manager.h"

namespace {

QV_FUZZ_ORACLE void CheckReader(std::string_view message) {
  static std::string value;  // its block kept from message to message
  for (const char* key : {"name", "url", "data", ""}) {
    qv::ui::JsonGetString(message, key, value);
    if (value.size() > message.size()) std::abort();
  }
}

// A link reaching the shell: plain http(s), and a second or more after the
// one before. Checked as it is handed over, so no copy of it is kept.
struct LaunchCheck {
  const uint32_t* now;
  bool launched = false;
  uint32_t last = 0;
  QV_FUZZ_ORACLE void Note(const std::string& link) {
    if (!qv::ui::IsPlainWebLink(link)) std::abort();
    if (launched && *now - last < qv::ui::kLoadscreenLinkPeriodMs) std::abort();
    launched = true;
    last = *now;
  }
};

void RunInput(const uint8_t* data, size_t size) {
  qv::test::BackendWorld& world = qv::test::FuzzBackendWorld();
  qv::ui::NuiManagerDeps nuiDeps{[&] { return static_cast<qv::ui::IBrowserBackend*>(new qv::test::FakeBackend(world)); },
                                 {}, nullptr, nullptr};
  qv::ui::NuiManager nui(nuiDeps);
  nui.Init();
  uint32_t now = 0xFFFFF000u;  // wraps during a long input
  LaunchCheck launches{&now};
  qv::ui::Loadscreen screen{qv::ui::LoadscreenDeps{
      &nui, nullptr, [&] { return now; }, [] { return false; }, [] { return qv::ui::LoadscreenProgress{}; },
      [&](const std::string& link) {
        launches.Note(link);
        return true;
      },
      nullptr}};
  screen.Init();
  screen.OnRequestClass();
  if (!screen.open) std::abort();

  // Each message in a block of exactly its size, so a read past either end
  // is caught (a length is one byte).
  static qv::test::ExactBlock block(0xFF);
  size_t at = 0;
  while (at + 2 <= size) {
    now += static_cast<uint32_t>(data[at]) * 8;
    const size_t length = data[at + 1];
    at += 2;
    const std::string_view message = block.HoldText(
        std::string_view(reinterpret_cast<const char*>(data + at), std::min(length, size - at)));
    at += message.size();
    CheckReader(message);
    screen.OnPageMessage(message);
    screen.Tick();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunInput(data, size);
  qv::test::EndFuzzInput(qv::test::FuzzBackendWorld());
  // The whole input as one message too, read in place (libFuzzer's block is
  // exactly its size, so a read past it is still caught).
  CheckReader(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
