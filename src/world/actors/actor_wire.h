#pragma once
// Reading a command's fields: every field is read before anything changes,
// and a message that runs short is dropped without a word.
#include <cstdint>

#include "wire/bitstream.h"

namespace qv::gta {

class WireReader {
 public:
  explicit WireReader(RakNet::BitStream& bs) : bs_(bs) {}

  template <class T>
  T Get() {
    T v{};
    if (ok_ && !bs_.Read(v)) ok_ = false;
    return v;
  }
  void Floats(float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = Get<float>();
  }
  // Reads without spoiling the state: false when the field is not there.
  template <class T>
  bool TryGet(T& v) {
    return ok_ && bs_.Read(v);
  }
  bool ok() const { return ok_; }

 private:
  RakNet::BitStream& bs_;
  bool ok_ = true;
};

}  // namespace qv::gta
