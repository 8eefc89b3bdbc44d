#pragma once
// The one SA:MP dialog (the whole ShowDialog payload) kept back while the
// model preview covers the screen; the dialog fix replays it once the
// preview has closed. A newer dialog replaces it, a hide request drops it.
// Game thread only.
#include <cstdint>
#include <vector>

namespace qv::fixes {

class HeldDialog {
 public:
  static HeldDialog& Instance();

  void Hold(const uint8_t* bytes, uint32_t count) { bytes_.assign(bytes, bytes + count); }
  void Clear() { bytes_.clear(); }
  // The held payload, leaving the record empty.
  std::vector<uint8_t> Take() {
    std::vector<uint8_t> out;
    out.swap(bytes_);
    return out;
  }
  bool Empty() const { return bytes_.empty(); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace qv::fixes
