/*
 * Builds the texts and tones of the read-out tables and cards, in English or Czech, from structs
 * that the caller has already filled. Nothing here keeps state: the language, the current tick and
 * the local ped's position come in as arguments, so the functions may be called in any order. A
 * value is checked for non-finite or unset contents, printed through a shared bounded formatter
 * and returned as a Cell in a fixed-size table row or as a ReadoutLine in a card's list. The order
 * of the cells in a row is the order of the table's columns.
 */
#include "overlay/window/readout_rows.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "platform/build_info.h"
#include "platform/utf.h"

namespace qv::overlay {

namespace {

// Returns one of the two pointers without copying. Several callers use the result as a format, so
// both languages must carry the same conversions in the same order.
const char* PickText(bool english, const char* en, const char* cz) { return english ? en : cz; }

// Arguments are not converted to fit the format, so callers cast them to the type the conversion
// expects. Text from outside may be passed as a %s argument, not as the format itself.
std::string FormatText(const char* format, ...) {
  // vsnprintf stops at this size and terminates the text, so a longer result, such as one with a
  // long host or scene name, is cut to 159 bytes.
  char buffer[160];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // A negative count means a formatting error, and the buffer's contents are then not used.
  // Reading up to the terminator, not n bytes, matters because n is the uncut length and can
  // exceed the buffer.
  return n < 0 ? std::string() : std::string(buffer);
}

// The server's bytes reach a float only after the ingest checks, but a
// distance must never print as "nan m" or a run of digits.
bool FiniteVector(const gta::GameVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Takes the value by value and moves it in, so temporaries are not copied. The label stays a bare
// pointer and must outlive the line; string literals do. A line that has to wrap is built
// directly, since wrap is set to false here.
ReadoutLine ReadoutLineOf(const char* label, std::string value, Tone tone) { return ReadoutLine{label, std::move(value), tone, false}; }

}  // namespace

// ---------------------------------------------------------------- Assets

bool CountsAsCached(uint8_t state) { return state == static_cast<uint8_t>(assets::AssetState::Cached) || state == 4; }

// The result is a format for the number, not finished text. The text for 0 has no conversion, so
// the number handed to it is simply ignored.
const char* DownloadCapFormat(int kbps, bool english) {
  return kbps == 0 ? PickText(english, "unlimited", "bez limitu") : "%d KB/s";
}

std::string KnownText(const AssetsSnapshot& s, bool english) {
  return FormatText(PickText(english, "%zu known", "%zu známých"), s.known);
}

std::string CachedText(const AssetsSnapshot& s, bool english) {
  return FormatText(PickText(english, "%zu cached", "%zu v cache"), s.cached);
}

// One MB is 1024 * 1024 bytes here: 1572864 bytes gives "1.50 MB".
std::string CacheSizeText(uint64_t bytes) { return FormatText("%.2f MB", static_cast<double>(bytes) / 1048576.0); }

HttpBlock HttpBlockOf(const assets::HttpFetchProgress& http, bool english) {
  HttpBlock b;
  // Files waiting in the queue count as busy even when nothing is in flight at that moment.
  b.busy = http.inFlight > 0 || http.queuedCount > 0;
  // When idle, path and counts stay empty, and the number of completed files is not reported.
  if (!b.busy) return b;
  // The path came from the server's manifest: cut, never used as a format.
  b.path = platform::CutUtf8(http.currentPath, 64);
  // A negative count becomes 0; cast straight to size_t it would turn into a huge number.
  const size_t done = http.completed > 0 ? static_cast<size_t>(http.completed) : 0;
  b.counts = FormatText(PickText(english, "%zu done, %zu queued", "hotovo %zu, ve frontě %zu"), done,
                    static_cast<size_t>(http.queuedCount));
  return b;
}

// Only busy is read from the block, so the language passed here makes no difference.
bool NoActiveDownloads(const AssetsSnapshot& s) { return s.transfers.empty() && !HttpBlockOf(s.http, true).busy; }

float TransferFraction(const assets::TransferProgress& t) {
  // A transfer with no chunks shows an empty bar; without this test 0 / 0 would give NaN.
  if (t.chunkCount == 0) return 0.0f;
  const float f = static_cast<float>(t.receivedChunks) / static_cast<float>(t.chunkCount);
  // More received chunks than announced must not overfill the bar: 3 of 4 gives 0.75, while 5 of 4
  // gives 1.25 and is cut to 1.
  return f > 1.0f ? 1.0f : f;
}

std::string TransferLabel(const assets::TransferProgress& t, bool english) {
  return FormatText(PickText(english, "xfer #%u  %u/%u chunks", "přenos #%u  %u/%u částí"), t.transferId, t.receivedChunks,
                t.chunkCount);
}

// ---------------------------------------------------------------- Actors

const char* ActorTypeText(gta::ActorType type, bool english) {
  // There is no default case, so a compiler can warn when an enumerator is added without a text. A
  // value outside the cases falls through to the last return.
  switch (type) {
    case gta::ActorType::kOnFoot: return PickText(english, "Standard", "Standardní");
    case gta::ActorType::kVehicleDriver: return PickText(english, "Vehicle", "Vozidlo");
    case gta::ActorType::kPatrolWalker: return PickText(english, "Patrol", "Hlídka");
  }
  return PickText(english, "Unknown", "Neznámý");
}

Cell DistanceCell(const gta::GameVector& at, const gta::GameVector* localPed) {
  // The null test has to come first because the next one dereferences the pointer. A missing ped
  // and a non-finite coordinate on either side give the same "?".
  if (localPed == nullptr || !FiniteVector(*localPed) || !FiniteVector(at)) return {"?", Tone::kMuted};
  // Straight-line distance including height: differences of 3, 4 and 0 give "5 m".
  const float dx = at.x - localPed->x, dy = at.y - localPed->y, dz = at.z - localPed->z;
  return {FormatText("%.0f m", static_cast<double>(std::sqrt(dx * dx + dy * dy + dz * dz))), Tone::kText};
}

std::array<Cell, kActorColumns> ActorCells(uint16_t id, const gta::ActorState& actor,
                                           const gta::GameVector* localPed, bool english) {
  const gta::GameVector at{actor.pos[0], actor.pos[1], actor.pos[2]};
  // The no-vehicle marker 0xFFFF is printed as 0, not as 65535.
  const unsigned vehicle = actor.vehicleId == kNoVehicle ? 0u : actor.vehicleId;
  // NaN or infinite health is printed as 0.
  const double health = std::isfinite(actor.health) ? actor.health : 0.0;
  // Cells in column order: id, type, health, distance, vehicle, driving, shooting. The count must
  // stay equal to kActorColumns: too many cells fail to compile, but too few would leave blank
  // ones at the end without an error.
  return {{
      {FormatText("%u", static_cast<unsigned>(id)), Tone::kText},
      {ActorTypeText(actor.type, english), Tone::kText},
      {FormatText("%.0f", health), Tone::kText},
      DistanceCell(at, localPed),
      {FormatText("%u", vehicle), Tone::kText},
      actor.driving != 0 ? Cell{PickText(english, "yes", "ano"), Tone::kGreen} : Cell{"-", Tone::kMuted},
      actor.shooting != 0 ? Cell{PickText(english, "yes", "ano"), Tone::kAmber} : Cell{"-", Tone::kMuted},
  }};
}

// ---------------------------------------------------------------- Players

Tone HealthTone(uint16_t health) {
  // Health is measured against 100 and both bounds are exclusive: 51 is green, 50 and 21 are
  // amber, 20 is red. Values above 100 stay green.
  const float f = static_cast<float>(health) / 100.0f;
  if (f > 0.5f) return Tone::kGreen;
  if (f > 0.2f) return Tone::kAmber;
  return Tone::kRed;
}

Cell StateCell(uint8_t flags, bool english) {
  // The vehicle flag is tested first, so a driver flag without it still reads "on foot".
  if ((flags & network::kPeerFlagInVehicle) == 0) return {PickText(english, "on foot", "pěšky"), Tone::kMuted};
  if ((flags & network::kPeerFlagDriver) != 0) return {PickText(english, "driver", "řidič"), Tone::kGreen};
  return {PickText(english, "passenger", "pasažér"), Tone::kGreen};
}

Cell UpdatedCell(uint32_t ageMs) {
  // Upper bounds are exclusive: 299 is green, 300 is amber, and 1000 turns red and switches to
  // seconds as "1.0 s".
  if (ageMs < 300) return {FormatText("%u ms", ageMs), Tone::kGreen};
  if (ageMs < 1000) return {FormatText("%u ms", ageMs), Tone::kAmber};
  return {FormatText("%.1f s", static_cast<double>(ageMs) / 1000.0), Tone::kRed};
}

// The age handed to UpdatedCell is a 32-bit unsigned difference, so it survives a wrap of the tick
// counter: nowMs 50 with receiveTick 4294967246 gives 100 ms. Both values must come from the same
// clock.
std::array<Cell, kPlayerColumns> PlayerCells(uint16_t id, const network::PeerRecord& peer, uint32_t nowMs,
                                             const gta::GameVector* localPed, bool english) {
  Cell name{peer.name, Tone::kText};
  // A peer without a name is shown by its id, muted to set it apart from a real name.
  if (peer.name[0] == '\0') name = {FormatText(PickText(english, "Player ID: %u", "Hráč ID: %u"), id), Tone::kMuted};
  // A non-finite speed is printed as 0. The number is labelled km/h without any conversion.
  const double speed = std::isfinite(peer.speed) ? peer.speed : 0.0;
  // Cells in column order, as many as kPlayerColumns: id, name, health, distance, speed, state,
  // relay time, last update. A relay time equal to kPeerUnknown16 means no measurement and shows
  // "-" instead of the marker's number.
  return {{
      {FormatText("%u", static_cast<unsigned>(id)), Tone::kAccent},
      std::move(name),
      {FormatText("%u", static_cast<unsigned>(peer.health)), HealthTone(peer.health)},
      DistanceCell(gta::GameVector{peer.x, peer.y, peer.z}, localPed),
      {FormatText("%.0f km/h", speed), Tone::kText},
      StateCell(peer.flags, english),
      peer.relayMs == network::kPeerUnknown16 ? Cell{"-", Tone::kMuted}
                                              : Cell{FormatText("%u ms", static_cast<unsigned>(peer.relayMs)), Tone::kText},
      UpdatedCell(nowMs - peer.receiveTick),
  }};
}

// ---------------------------------------------------------------- Connection

std::vector<ReadoutLine> SessionLines(const SessionSnapshot& s, bool english) {
  std::vector<ReadoutLine> lines;
  // An empty host is replaced by "N/A", but the port is still printed after it.
  lines.push_back(ReadoutLineOf("Server", FormatText("%s:%u", s.host.empty() ? "N/A" : s.host.c_str(), static_cast<unsigned>(s.port)),
                       Tone::kMuted));
  // The pool's name wins whenever it is not empty. Both choices are members of s, so the reference
  // needs no copy.
  const std::string& name = !s.poolName.empty() ? s.poolName : s.sdkName;
  lines.push_back(ReadoutLineOf(PickText(english, "Player", "Hráč"), name.empty() ? std::string("N/A") : name, Tone::kAccent));
  const char* handshake = PickText(english, "Handshake", "Handshake");
  // The flags are tested in the order of the handshake, so a later one counts only once the
  // earlier ones are set: accepted has no effect until ackReceived is true.
  if (!s.helloSent) {
    lines.push_back(ReadoutLineOf(handshake, PickText(english, "not sent", "neodesláno"), Tone::kMuted));
  } else if (!s.ackReceived) {
    lines.push_back(ReadoutLineOf(handshake, PickText(english, "awaiting ACK", "čeká na ACK"), Tone::kAmber));
  } else if (s.accepted) {
    // proto is a uint8_t; the cast matches it to %u so that it prints as a number.
    lines.push_back(ReadoutLineOf(handshake, FormatText("OK (proto %u)", static_cast<unsigned>(s.proto)), Tone::kGreen));
  } else {
    // A refusal is the server's choice, not a fault of this client: amber.
    lines.push_back(ReadoutLineOf(handshake, PickText(english, "rejected", "odmítnut"), Tone::kAmber));
  }
  return lines;
}

// The counters are cast because %llu needs unsigned long long, which uint64_t is not on every
// platform.
std::vector<ReadoutLine> RpcLines(const SessionSnapshot& s, bool english) {
  return {
      ReadoutLineOf(PickText(english, "Incoming", "Příchozí"), FormatText("%llu", static_cast<unsigned long long>(s.rpcsSeen)),
           Tone::kAccent),
      ReadoutLineOf(PickText(english, "Blocked (QV-only)", "Blokované (jen QV)"),
           FormatText("%llu", static_cast<unsigned long long>(s.rpcsSuppressed)), Tone::kAmber),
  };
}

std::vector<ReadoutLine> PeerSyncLines(const PeerSyncSnapshot& s, bool english) {
  std::vector<ReadoutLine> lines;
  lines.push_back(ReadoutLineOf(PickText(english, "Live peers", "Živí peeři"), FormatText("%u", static_cast<unsigned>(s.livePeers)),
                       Tone::kAccent));
  lines.push_back(ReadoutLineOf(PickText(english, "Reports sent", "Odesláno reportů"),
                       FormatText("%llu", static_cast<unsigned long long>(s.reportsSent)), Tone::kMuted));
  lines.push_back(ReadoutLineOf(PickText(english, "Peer updates", "Přijaté aktualizace"),
                       FormatText("%llu", static_cast<unsigned long long>(s.updatesReceived)), Tone::kMuted));
  const char* mode = PickText(english, "Server lagcompmode", "Lagcomp režim serveru");
  // Zero is a real mode and is printed as "0"; negative values alone read "unknown".
  if (s.lagCompMode < 0) {
    lines.push_back(ReadoutLineOf(mode, PickText(english, "unknown", "neznámý"), Tone::kMuted));
  } else {
    lines.push_back(ReadoutLineOf(mode, FormatText("%d", s.lagCompMode), Tone::kAccent));
  }
  const char* smoothing = PickText(english, "Client smoothing", "Vyhlazování na klientu");
  // With smoothing off the list ends here, so the buffer and jitter lines do not appear. The
  // list's length therefore varies, and callers must not index it by fixed positions.
  if (!s.smoothing) {
    lines.push_back(ReadoutLineOf(smoothing, PickText(english, "off", "vypnuto"), Tone::kMuted));
    return lines;
  }
  lines.push_back(ReadoutLineOf(smoothing, PickText(english, "on", "zapnuto"), Tone::kAccent));
  lines.push_back(ReadoutLineOf(PickText(english, "Interpolation buffer", "Interpolační buffer"),
                       FormatText("%u ms", static_cast<unsigned>(s.interpolationMs)), Tone::kAccent));
  const double jitter = std::isfinite(s.jitterMs) ? s.jitterMs : 0.0;
  // Amber starts strictly above kJitterWarnMs: 40 ms is still muted, 41 ms is amber.
  lines.push_back(ReadoutLineOf(PickText(english, "Peer jitter", "Jitter peerů"), FormatText("%.0f ms", jitter),
                       s.jitterMs > kJitterWarnMs ? Tone::kAmber : Tone::kMuted));
  return lines;
}

bool ShowPlayersHint(const PeerSyncSnapshot& s) { return s.livePeers != 0; }

std::vector<ReadoutLine> ServerLines(const ServerSnapshot& s, bool english) {
  std::vector<ReadoutLine> lines;
  // Until the HUD is ready the line shows 0, whatever the widget counter holds; the state-bag
  // count below follows bagsReady in the same way.
  lines.push_back(ReadoutLineOf(PickText(english, "Active widgets", "Aktivní HUD prvky"),
                       FormatText("%u", s.hudReady ? s.hudVisibleWidgets : 0u), Tone::kAccent));
  lines.push_back(ReadoutLineOf(PickText(english, "State-bag keys", "State-bag klíče"), FormatText("%u", s.bagsReady ? s.bagKeys : 0u),
                       Tone::kMuted));
  const char* cutscene = PickText(english, "Cutscene", "Cutscéna");
  // State 0 ends the list early, so a scene name or start tick left over from before is not shown.
  if (s.cutsceneState == 0) {
    lines.push_back(ReadoutLineOf(cutscene, PickText(english, "none", "žádná"), Tone::kMuted));
    return lines;
  }
  // A state other than 1 or 2 shows "?" rather than a wrong word.
  const char* word = s.cutsceneState == 1 ? "loading" : s.cutsceneState == 2 ? "playing" : "?";
  // A start tick of 0 means no start was recorded and gives 0 ms instead of the whole tick count.
  // Otherwise the unsigned difference also holds across a wrap: 5000 - 3500 gives 1500 ms.
  const uint32_t elapsed = s.cutsceneStartTick == 0 ? 0 : s.nowMs - s.cutsceneStartTick;
  lines.push_back(ReadoutLineOf(cutscene, FormatText("%s (%s, %u ms)", s.sceneName.c_str(), word, elapsed), Tone::kAccent));
  return lines;
}

// Lines are appended in display order. The two buttons keep their defaults, kNone and false,
// unless an update is available.
UpdateCard UpdateCardOf(const core::UpdateStatus& status, bool bannerDismissed, bool english) {
  UpdateCard card;
  card.lines.push_back(ReadoutLineOf(PickText(english, "Your version", "Tvá verze"), core::kPluginVersion, Tone::kMuted));
  if (!status.updateAvailable) {
    // Without an available update, checkDone separates a finished check from one still under way.
    // Both cases return without any button.
    if (status.checkDone) {
      card.lines.push_back(ReadoutLineOf(nullptr, PickText(english, "You're up to date.", "Máš nejnovější verzi."), Tone::kGreen));
    } else {
      card.lines.push_back(ReadoutLineOf(nullptr, PickText(english, "Checking for updates...", "Kontrola verze..."), Tone::kMuted));
    }
    return card;
  }
  // The manifest's texts are shown as they stand: drawn, never formatted.
  card.lines.push_back(ReadoutLineOf(PickText(english, "Latest", "Nová verze"), status.latestVersion, Tone::kAmber));
  // An empty address or empty notes add no line, so the card shows no blank rows.
  if (!status.url.empty()) card.lines.push_back(ReadoutLineOf(nullptr, status.url, Tone::kMuted));
  // Built directly instead of through ReadoutLineOf because the notes can be long and need wrap
  // set to true.
  if (!status.notes.empty()) card.lines.push_back(ReadoutLine{nullptr, status.notes, Tone::kText, true});
  // While downloading or staged the card offers no download button, so it cannot start the same
  // download twice.
  switch (status.state) {
    case core::kUpdateDownloading:
      card.lines.push_back(ReadoutLineOf(nullptr, PickText(english, "Downloading in the background...", "Stahuji na pozadí..."),
                                Tone::kAccent));
      break;
    case core::kUpdateStaged:
      card.lines.push_back(ReadoutLineOf(nullptr,
                                PickText(english, "Downloaded - it takes effect after you restart the game.",
                                     "Staženo - projeví se po restartu hry."),
                                Tone::kGreen));
      break;
    case core::kUpdateFailed:
      card.lines.push_back(ReadoutLineOf(nullptr, PickText(english, "The download failed.", "Stažení selhalo."), Tone::kAmber));
      card.lines.push_back(ReadoutLine{nullptr, status.lastError, Tone::kText, true});
      // Retry is offered after a failure without looking at fileUrl, unlike the first download.
      card.button = UpdateButton::kRetry;
      break;
    default:
      // In the remaining states the download button needs a file address; without one the card
      // only informs.
      if (!status.fileUrl.empty()) card.button = UpdateButton::kDownload;
      break;
  }
  // Reached only when an update is available, and independent of the download state.
  card.dismissButton = !bannerDismissed;
  return card;
}

// kNone gives an empty string, not null, so the result can be used as text without a test.
const char* UpdateButtonText(UpdateButton button, bool english) {
  switch (button) {
    case UpdateButton::kDownload: return PickText(english, "Download now", "Stáhnout nyní");
    case UpdateButton::kRetry: return PickText(english, "Retry", "Zkusit znovu");
    case UpdateButton::kNone: break;
  }
  return "";
}

}  // namespace qv::overlay
