// Page messages from hostile bytes, on a fake clock. The input is a list of
// frames: a byte of clock step (x8 ms), a byte of length, then that many
// bytes of message. After each message: every link that reached the shell is
// a plain http(s) link and came at least a second after the one before; the
// key reader never returns more than it read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "nui/fake_backend.h"
#include "ui/loadscreen/loadscreen.h"
#include "ui/loadscreen/loadscreen_text.h"
#include "ui/nui/nui_manager.h"

namespace {

struct Launch {
  std::string link;
  uint32_t at;
};

void CheckReader(std::string_view message) {
  for (const char* key : {"name", "url", "data", ""}) {
    if (qv::ui::JsonGetString(message, key).size() > message.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::test::BackendWorld world;
  world.record = false;  // the page's texts are not read back
  qv::ui::NuiManagerDeps nuiDeps{[&] { return static_cast<qv::ui::IBrowserBackend*>(new qv::test::FakeBackend(world)); },
                                 {}, nullptr, nullptr};
  qv::ui::NuiManager nui(nuiDeps);
  nui.Init();
  uint32_t now = 0xFFFFF000u;  // wraps during a long input
  std::vector<Launch> launches;
  qv::ui::Loadscreen screen{qv::ui::LoadscreenDeps{
      &nui, nullptr, [&] { return now; }, [] { return false; }, [] { return qv::ui::LoadscreenProgress{}; },
      [&](const std::string& link) {
        launches.push_back({link, now});
        return true;
      },
      nullptr}};
  screen.Init();
  screen.OnRequestClass();
  if (!screen.open) std::abort();

  size_t at = 0;
  while (at + 2 <= size) {
    now += static_cast<uint32_t>(data[at]) * 8;
    const size_t length = data[at + 1];
    at += 2;
    const std::string message(reinterpret_cast<const char*>(data + at), std::min(length, size - at));
    at += message.size();
    CheckReader(message);
    screen.OnPageMessage(message);
    screen.Tick();
  }
  for (size_t i = 0; i < launches.size(); ++i) {
    if (!qv::ui::IsPlainWebLink(launches[i].link)) std::abort();
    if (i > 0 && launches[i].at - launches[i - 1].at < qv::ui::kLoadscreenLinkPeriodMs) std::abort();
  }
  // The whole input as one message too, read in place (libFuzzer's block is
  // exactly its size, so a read past it is still caught).
  CheckReader(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
