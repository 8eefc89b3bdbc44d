/*
 * Runs a real handshake handler against callbacks that end in plain fields: a test sets answers
 * such as ready or settings, drives hello, then reads back sent, chat and log. The dialog and
 * loading screen are replaced through rows of plain function pointers. Those carry no context, so
 * the static functions of a fake find their instance through Current(). ScopedRow swaps a row in
 * and puts the old one back, so bindings must end in reverse order of creation, and only one fake
 * of a kind may live at a time.
 */
#pragma once
// A handshake over recording fakes, and scoped bindings of the neighbours'
// rows (dialog fix, loading screen) with hand-set answers.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "network/owner_rows/samp_dialog_ops.h"
#include "network/rpc/hello_handler.h"
#include "wire/bitstream.h"
#include "support/recording_sink.h"
#include "network/owner_rows/loadscreen_ops.h"

namespace qv::test {

struct SentMessage {
  int id;
  std::vector<uint8_t> bytes;
};

// Binds `row` for the scope; puts the previous binding back.
template <typename Row, const Row* (*Bind)(const Row*)>
class ScopedRow {
 public:
  explicit ScopedRow(const Row* row) : previous_(Bind(row)) {}
  ~ScopedRow() { Bind(previous_); }
  // A copy would put the previous row back twice, the first time while the original still needs
  // its own row bound.
  ScopedRow(const ScopedRow&) = delete;
  ScopedRow& operator=(const ScopedRow&) = delete;

 private:
  const Row* previous_;
};

// The dialog fix's answers, set by the test.
struct FakeDialog {
  // A static inside an inline function is one object for the whole program, so test files linked
  // together share it. It is null outside the fake's lifetime, and the row functions dereference
  // it without a check.
  static FakeDialog*& Current() {
    static FakeDialog* current = nullptr;
    return current;
  }
  bool available = true;
  bool shown = false;
  int32_t rect[4] = {};
  int initCalls = 0;

  static bool Init() {
    ++Current()->initCalls;
    return Current()->available;
  }
  static bool IsAvailable() { return Current()->available; }
  static bool GetRect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    const FakeDialog* f = Current();
    // On refusal the four outputs stay unwritten, so the result has to be checked before they are
    // read.
    if (!f->available || !f->shown) return false;
    *x = f->rect[0], *y = f->rect[1], *w = f->rect[2], *h = f->rect[3];
    return true;
  }

  FakeDialog();
  ~FakeDialog() { Current() = nullptr; }

 private:
  ScopedRow<fixes::SampDialogOps, &fixes::BindSampDialogOps> binding_;
};
inline constexpr fixes::SampDialogOps kFakeDialogOps{&FakeDialog::Init, &FakeDialog::IsAvailable, &FakeDialog::GetRect};
// Defined down here because it needs kFakeDialogOps, which in turn needs the complete class.
inline FakeDialog::FakeDialog() : binding_(&kFakeDialogOps) { Current() = this; }

// Counts the loading screen's calls.
struct FakeLoadscreen {
  static FakeLoadscreen*& Current() {
    static FakeLoadscreen* current = nullptr;
    return current;
  }
  int requestClass = 0;
  int requestSpawn = 0;

  static void RequestClass() { ++Current()->requestClass; }
  static void RequestSpawn() { ++Current()->requestSpawn; }

  FakeLoadscreen();
  ~FakeLoadscreen() { Current() = nullptr; }

 private:
  ScopedRow<ui::LoadscreenOps, &ui::BindLoadscreenOps> binding_;
};
inline constexpr ui::LoadscreenOps kFakeLoadscreenOps{&FakeLoadscreen::RequestClass, &FakeLoadscreen::RequestSpawn};
inline FakeLoadscreen::FakeLoadscreen() : binding_(&kFakeLoadscreenOps) { Current() = this; }

// A handshake whose every collaborator records or answers as the test says.
struct HelloWorld {
  std::vector<SentMessage> sent;
  bool sendResult = true;
  bool ready = false;
  std::vector<std::string> chat;
  std::map<std::string, std::string> settings;
  std::map<std::string, kx::sdk::ChatCommandCallback> commands;
  int32_t updateState = 0;
  std::string stagedVersion;
  core::UpdateStatus status;
  bool installedAtStart = false;
  bool downloadResult = false;
  std::string downloadReason;
  RecordingSink log;
  // When set, sends go here instead of being recorded.
  std::function<bool(int, RakNet::BitStream*)> sendThrough;
  // Declared last, so it is destroyed first, while the fields its callbacks use still exist.
  std::unique_ptr<rpc::HelloHandler> hello;

  HelloWorld() {
    rpc::HelloHandlerDeps deps;
    // The callbacks capture this, so the object must stay at the address where it was built.
    deps.sendRpc = [this](int id, RakNet::BitStream* payload) {
      // sendThrough takes precedence over sendResult. A send that is refused or diverted is not
      // added to sent, so sizes there count recorded successes.
      if (sendThrough) return sendThrough(id, payload);
      if (!sendResult) return false;
      sent.push_back({id, std::vector<uint8_t>(payload->GetData(), payload->GetData() + payload->GetNumberOfBytesUsed())});
      return true;
    };
    deps.localPlayerReady = [this] { return ready; };
    deps.chat = [this](const char* line) { chat.emplace_back(line); };
    deps.registerCommand = [this](const char* name, kx::sdk::ChatCommandCallback cb) {
      // A repeated name overwrites its entry, so the size of commands counts names, not
      // registrations.
      commands[name] = std::move(cb);
      return true;
    };
    deps.setting = [this](std::string_view key, std::string_view def) {
      auto it = settings.find(std::string(key));
      return it != settings.end() ? it->second : std::string(def);
    };
    deps.updater = rpc::HelloUpdater{
        .state = [this] { return updateState; },
        .stagedVersion = [this] { return stagedVersion; },
        .status = [this] { return status; },
        .installedAtStart = [this] { return installedAtStart; },
        .requestDownload =
            [this](std::string& reason) {
              reason = downloadReason;
              return downloadResult;
            },
    };
    deps.log = &log;
    hello = std::make_unique<rpc::HelloHandler>(std::move(deps));
  }
};

inline RakNet::BitStream StreamOf(const std::vector<uint8_t>& bytes) {
  // The last argument makes the stream copy the bytes. Callers pass temporaries that are gone
  // before the stream is read.
  return RakNet::BitStream(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
}

}  // namespace qv::test
