/*
 * Talks to the chat client over a Windows named pipe with blocking Win32 calls. The object owns
 * one handle, and INVALID_HANDLE_VALUE stands for closed: Open replaces it, the transfer calls
 * test it first and the destructor releases it. Read can wait for data to arrive, so Peek is the
 * way to learn beforehand whether any is there.
 */
#include <windows.h>

#include <cstdio>
#include <ctime>

#include "core/presence/discord_rpc_pipe.h"

namespace qv::core {
namespace {

class WinPresencePipe final : public PresencePipe {
 public:
  explicit WinPresencePipe(std::string nameFormat)
      : format_(nameFormat.empty() ? "\\\\.\\pipe\\discord-ipc-%d" : std::move(nameFormat)) {}
  ~WinPresencePipe() override { Close(); }

  bool Open(int index) override {
    // Releases an earlier handle before it is overwritten, so trying several indexes in turn leaks
    // none.
    Close();
    char name[MAX_PATH];
    std::snprintf(name, sizeof name, format_.c_str(), index);
    handle_ = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return handle_ != INVALID_HANDLE_VALUE;
  }
  bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
  void Close() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  bool Write(const uint8_t* data, uint32_t size) override {
    DWORD wrote = 0;
    return IsOpen() && WriteFile(handle_, data, size, &wrote, nullptr) && wrote == size;
  }
  bool Peek(uint32_t& available) override {
    DWORD avail = 0;
    if (!IsOpen() || !PeekNamedPipe(handle_, nullptr, 0, nullptr, &avail, nullptr)) return false;
    available = avail;
    return true;
  }
  bool Read(uint8_t* buffer, uint32_t size, uint32_t& got) override {
    DWORD n = 0;
    const bool ok = IsOpen() && ReadFile(handle_, buffer, size, &n, nullptr);
    // Set on failure too: a closed pipe reports 0 bytes.
    got = n;
    return ok;
  }

 private:
  std::string format_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<PresencePipe> MakePlatformPresencePipe(const std::string& nameFormat) {
  return std::make_unique<WinPresencePipe>(nameFormat);
}

}  // namespace qv::core
