// POSIX stand-in: no chat client is ever reachable, which is the common case
// on Windows as well.
#include "core/presence/discord_rpc_pipe.h"

namespace qv::core {
namespace {

class NoPresencePipe final : public PresencePipe {
 public:
  bool Open(int) override { return false; }
  bool IsOpen() const override { return false; }
  void Close() override {}
  bool Write(const uint8_t*, uint32_t) override { return false; }
  bool Peek(uint32_t&) override { return false; }
  bool Read(uint8_t*, uint32_t, uint32_t&) override { return false; }
};

}  // namespace

std::unique_ptr<PresencePipe> MakePlatformPresencePipe(const std::string&) {
  return std::make_unique<NoPresencePipe>();
}

}  // namespace qv::core
