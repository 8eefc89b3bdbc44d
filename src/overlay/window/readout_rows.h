#pragma once
// What the read-out pages (Assets, Actors, Players, Connection) show, decided
// from plain snapshot structs: every text, colour and row choice lives here,
// so the drawing code only lays the results out. No ImGui, no live state.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/asset_meta.h"
#include "core/updater/update_checker.h"
#include "game/game_types.h"
#include "network/peersync/peer_sync.h"
#include "world/actors/actor_state.h"

namespace qv::overlay {

// The palette word a text is drawn in; kText is the normal text colour.
enum class Tone : uint8_t { kText, kGreen, kRed, kAmber, kMuted, kAccent, kLightAccent };

// One line of a card: a label in the normal text colour and, on the same
// line, its value; without a label the value stands alone. Values are drawn
// as they are, never as a format.
struct ReadoutLine {
  const char* label = nullptr;
  std::string value;
  Tone tone = Tone::kText;
  bool wrap = false;
};

struct Cell {
  std::string text;
  Tone tone = Tone::kText;
};

// ---------------------------------------------------------------- Assets

// Catalogue states the overview counts as cached: Cached, and 4 (cached and
// already applied globally).
bool CountsAsCached(uint8_t state);

// The download-cap slider's range and its value format ("unlimited" at 0).
inline constexpr int kDownloadCapMaxKbps = 2048;
const char* DownloadCapFormat(int kbps, bool english);

// The cache folder's total, walked at most once a second: the walk lists the
// whole folder under the cache's mutex, which the transfer worker needs too.
class CacheTotalReading {
 public:
  static constexpr uint32_t kRefreshMs = 1000;

  template <class Walk>
  uint64_t Read(uint32_t nowMs, Walk&& walk) {
    if (!have_ || nowMs - walkedAt_ >= kRefreshMs) {
      bytes_ = walk();
      walkedAt_ = nowMs;
      have_ = true;
    }
    return bytes_;
  }
  void Forget() { have_ = false; }

 private:
  bool have_ = false;
  uint32_t walkedAt_ = 0;
  uint64_t bytes_ = 0;
};

struct AssetsSnapshot {
  size_t known = 0;
  size_t cached = 0;
  uint64_t cacheBytes = 0;
  std::vector<assets::TransferProgress> transfers;
  assets::HttpFetchProgress http;
};

// The OVERVIEW card's counts: "%zu known", "%zu cached", "%.2f MB".
std::string KnownText(const AssetsSnapshot& s, bool english);
std::string CachedText(const AssetsSnapshot& s, bool english);
std::string CacheSizeText(uint64_t bytes);

// The HTTP block of the ACTIVE DOWNLOADS card.
struct HttpBlock {
  bool busy = false;
  std::string path;  // cut to 64 bytes on a character boundary; empty: no line
  std::string counts;
};
HttpBlock HttpBlockOf(const assets::HttpFetchProgress& http, bool english);
// Nothing on the game connection and nothing over HTTP.
bool NoActiveDownloads(const AssetsSnapshot& s);

float TransferFraction(const assets::TransferProgress& t);
std::string TransferLabel(const assets::TransferProgress& t, bool english);

// ---------------------------------------------------------------- Actors

inline constexpr uint16_t kNoVehicle = 0xFFFF;
inline constexpr int kActorColumns = 7;
inline constexpr int kPlayerColumns = 8;

const char* ActorTypeText(gta::ActorType type, bool english);
// "%.0f m" from the local ped; "?" in muted without one.
Cell DistanceCell(const gta::GameVector& at, const gta::GameVector* localPed);
std::array<Cell, kActorColumns> ActorCells(uint16_t id, const gta::ActorState& actor,
                                           const gta::GameVector* localPed, bool english);

// ---------------------------------------------------------------- Players

struct PlayersOverview {
  int live = 0;
  uint64_t updatesReceived = 0;
  uint64_t reportsSent = 0;
};

Tone HealthTone(uint16_t health);
Cell StateCell(uint8_t flags, bool english);
Cell UpdatedCell(uint32_t ageMs);
std::array<Cell, kPlayerColumns> PlayerCells(uint16_t id, const network::PeerRecord& peer, uint32_t nowMs,
                                             const gta::GameVector* localPed, bool english);

// ---------------------------------------------------------------- Connection

inline constexpr int kConnectionSubTabCount = 3;

struct SessionSnapshot {
  std::string host;
  uint16_t port = 0;
  std::string poolName;  // the player pool's local name
  std::string sdkName;   // the SA:MP reader's local name, the fallback
  bool helloSent = false;
  bool ackReceived = false;
  bool accepted = false;
  uint8_t proto = 0;
  uint64_t rpcsSeen = 0;
  uint64_t rpcsSuppressed = 0;
};
std::vector<ReadoutLine> SessionLines(const SessionSnapshot& s, bool english);
std::vector<ReadoutLine> RpcLines(const SessionSnapshot& s, bool english);

struct PeerSyncSnapshot {
  int livePeers = 0;
  uint64_t reportsSent = 0;
  uint64_t updatesReceived = 0;
  int lagCompMode = -1;  // negative: the server did not say
  bool smoothing = false;
  int interpolationMs = 0;
  float jitterMs = 0;
};
std::vector<ReadoutLine> PeerSyncLines(const PeerSyncSnapshot& s, bool english);
// The pointer to the Players tab, shown under the card while peers are live.
bool ShowPlayersHint(const PeerSyncSnapshot& s);

inline constexpr float kJitterWarnMs = 40.0f;

struct ServerSnapshot {
  bool hudReady = false;
  uint32_t hudVisibleWidgets = 0;
  bool bagsReady = false;
  uint32_t bagKeys = 0;
  uint32_t cutsceneState = 0;  // 0 none, 1 loading, 2 playing
  std::string sceneName;
  uint32_t cutsceneStartTick = 0;
  uint32_t nowMs = 0;
};
std::vector<ReadoutLine> ServerLines(const ServerSnapshot& s, bool english);

enum class UpdateButton : uint8_t { kNone, kDownload, kRetry };

// The UPDATE card, from one status copy.
struct UpdateCard {
  std::vector<ReadoutLine> lines;
  UpdateButton button = UpdateButton::kNone;
  bool dismissButton = false;
};
UpdateCard UpdateCardOf(const core::UpdateStatus& status, bool bannerDismissed, bool english);
const char* UpdateButtonText(UpdateButton button, bool english);

}  // namespace qv::overlay
