#pragma once
// The System and About sub-tabs of the Settings page: the core's start-up
// switches and the read-outs of what this build is and what it found. The
// texts and colours are decided here from plain values.
#include <cstdint>
#include <string>

#include "overlay/window/readout_rows.h"

namespace qv::network {
class SampPool;
}

namespace qv::overlay {

// The SYSTEM card's switches, all on by default, in drawing order.
struct SystemOption {
  const char* key;
  const char* labelEn;
  const char* labelCz;
  const char* noteEn;
  const char* noteCz;
};
inline constexpr SystemOption kSystemOptions[] = {
    {"update_check", "Check for updates on start", "Kontrola aktualizací při startu", "takes effect after restart",
     "projeví se po restartu"},
    {"update_auto_download", "Download updates automatically", "Stahovat aktualizace automaticky",
     "a new build downloads itself and installs on the next start; when off, fetch it with /qvupdate",
     "nová verze se stáhne sama a nainstaluje se při dalším spuštění; když je vypnuto, stáhneš ji příkazem "
     "/qvupdate"},
    {"crash_reporter", "Crash reporter (minidump)", "Reportér pádů (minidump)", "takes effect after restart",
     "projeví se po restartu"},
    {"loadscreen_enable", "Web loading screen (NUI)", "Webová načítací obrazovka (NUI)",
     "the page shown while connecting; takes effect after restart",
     "stránka zobrazená při připojování; projeví se po restartu"},
    {"loadscreen_capture_input", "Loading screen captures input (mouse/keys for the NUI page)",
     "Webová načítačka zachytává vstup (myš/klávesy)", "takes effect after restart", "projeví se po restartu"},
};

// The About card's build and protocol figures, as the card states them.
inline constexpr int kAboutBuildNumber = 1;

// "v1.0.0  (build 1)".
std::string AboutVersionText(const char* version);
// "v2": the protocol number the hello sends, so the card never tells another.
std::string AboutProtocolText();
// The SA:MP client row: the detected build's name, in green when its offsets
// are verified, in amber with the unverified note otherwise; "unknown" in
// amber when no build was detected (build 0 or no name).
Cell SampClientCell(uint8_t build, bool unverified, const char* name, bool english);
// The same row for what `pool` detected.
Cell SampClientCellOf(const network::SampPool& pool, bool english);
// The RakNet row: whether the RPC hooks are in place.
Cell RakNetCell(bool rpcReady, bool english);
// The wordmark's width at `height` px for a texture of `width` x `textureHeight`;
// 0 when there is no usable texture.
float WordmarkWidthAt(float height, uintptr_t texture, uint32_t width, uint32_t textureHeight);

}  // namespace qv::overlay
