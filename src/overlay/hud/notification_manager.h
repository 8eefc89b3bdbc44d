#pragma once
// Short toasts in the top-right corner, from the server and from local code.
// Everything runs on the game's main thread.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "overlay/hud/toast.h"
#include "overlay/hud/toast_layout.h"

namespace RakNet {
class BitStream;
}

namespace qv::overlay {

class NotificationManager {
 public:
  static NotificationManager& Instance();

  void Init();
  void Shutdown();
  // The server's notify command, the stream after the command byte.
  void OnServerToast(RakNet::BitStream* stream);
  // A local toast: the duration is capped but not raised.
  void Push(uint8_t type, const std::string& title, const std::string& body, uint32_t durationMs);
  // Frees the slots whose fade-out has ended.
  void Tick();
  void Draw();

  bool ready = false;
  std::array<Toast, kToastSlots> slots{};
  uint32_t sequence = 0;

 private:
  void Show(uint8_t type, std::string title, std::string body, uint32_t durationMs);
  int ChooseSlot() const;
  void DrawCards(const std::vector<ToastCard>& cards);
};

// The frame stage, the shutdown step and the start-up step as free functions.
void NotificationManagerInit();
void NotificationManagerTick();
void NotificationManagerShutdown();
void DrawToasts();
// Drops the measured text heights and the cards kept while they stand still.
void ForgetToastCards();

}  // namespace qv::overlay
