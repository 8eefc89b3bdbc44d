#pragma once
// A started manager over fake backends, a recording sender, the fake device
// and a recording sink, with builders of the server's commands.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nui/fake_backend.h"
#include "support/fake_d3d_device.h"
#include "support/recording_sink.h"
#include "wire/bitstream.h"

namespace qv::test {

struct SentEvent {
  uint8_t event;
  std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> OpenBytes(uint8_t layer, uint8_t flags, const std::string& url,
                                      std::vector<float> rect = {}) {
  RakNet::BitStream s;
  s.Write(layer);
  s.Write(flags);
  s.Write(static_cast<uint8_t>(url.size()));
  s.Write(url.data(), static_cast<uint32_t>(url.size()));
  for (float f : rect) s.Write(f);
  return {s.GetData(), s.GetData() + s.GetNumberOfBytesUsed()};
}

// A started manager over fake backends, a recording sender, the fake device
// and a recording sink.
class NuiFixture : public ::testing::Test {
 protected:
  static constexpr uintptr_t kDevice = 0xD3D0;

  NuiFixture() {
    device_.Add(kDevice);
    mgr_.Init();
  }

  // Channel commands: the stream behind the command byte.
  void Command(void (ui::NuiManager::*handler)(RakNet::BitStream*), const std::vector<uint8_t>& bytes) {
    RakNet::BitStream s(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), true);
    (mgr_.*handler)(&s);
  }
  void Open(uint8_t layer, uint8_t flags = 0, std::vector<float> rect = {}) {
    Command(&ui::NuiManager::OnUiOpen, OpenBytes(layer, flags, "https://page.example/", std::move(rect)));
  }

  BackendWorld world_;
  std::vector<SentEvent> sent_;
  bool sendResult_ = true;
  FakeD3dDevice device_;
  RecordingSink sink_;
  ui::NuiManagerDeps deps_{
      [this] { return static_cast<ui::IBrowserBackend*>(new FakeBackend(world_)); },
      [this](uint8_t event, RakNet::BitStream* p) {
        sent_.push_back({event, {p->GetData(), p->GetData() + p->GetNumberOfBytesUsed()}});
        return sendResult_;
      },
      &device_, &sink_};
  ui::NuiManager mgr_{deps_};
};

}  // namespace qv::test
