#pragma once
// The Visual sub-tab's decisions, apart from its drawing: what each control
// shows, what it writes and which owner field it changes.
#include <cstdint>
#include <string>
#include <vector>

namespace qv::render {
class PostFX;
class HitSound;
}  // namespace qv::render

namespace qv::overlay {

class CombatFeed;

inline constexpr int kIntensitySliderMax = 150;
inline constexpr int kDamageSizeMin = 25, kDamageSizeMax = 400;
// A quality below High is raised to it by a demanding preset.
inline constexpr int kDemandingQuality = 2;
inline constexpr int kHitSoundsPerLine = 4;

// The preset's name, or "Off" outside the table.
const char* PresetLabel(int presetIndex, bool english);
// The preset's description, or "No post-processing." outside the table.
const char* PresetDescription(int presetIndex, bool english);
// The quality's name, or "Medium" outside 0..3.
const char* QualityLabel(int quality, bool english);
// Why presets are off on this machine, by code; another code shows the
// owner's reason, or "?" without one.
const char* PresetsDisabledText(uint8_t code, const std::string& reason, bool english);

// What the presets card shows besides its controls.
struct PresetCardView {
  bool controlsDisabled = false;  // preset, intensity and quality greyed
  bool showCost = false;          // the per-frame cost line
  bool showReadBackNote = false;  // most of the cost is the frame's read-back
  bool showSunNote = false;
  bool showReflectionNote = false;
};
PresetCardView PresetCardOf(const render::PostFX& fx);

enum class PresetHeading { kNone, kLight, kStronger };
// The heading drawn before a row of the preset list.
PresetHeading HeadingBefore(int row);

// A preset row chosen: a new one is taken (a demanding one raises the quality
// to High); both keys are written even for the row already chosen.
void ChoosePreset(render::PostFX& fx, int row);
// The intensity slider's value (Ctrl+click can go past the range): the
// intensity takes it clamped, the key takes it as entered.
void EditIntensity(render::PostFX& fx, int value);
void ChooseQuality(render::PostFX& fx, int quality);
// The damage-number slider's value: the scale clamped, the key as entered.
void EditDamageSize(CombatFeed& feed, int value);
// The chosen hit sound (0 = off), written and loaded.
void ChooseHitSound(render::HitSound& sound, int slot);
// The volume clamped to 0..100, kept and written.
void EditHitVolume(render::HitSound& sound, int value);

// The text beside sound `slot` (1-based): the server's name as it stands, or
// "Sound N" without one.
std::string HitSoundLabel(const std::vector<std::string>& names, int slot, bool english);
// Four sounds a line: slot 1, 5, 9, ... open a new line.
bool HitSoundStartsLine(int slot);

// The hit-sound radio buttons, "Off" first: each sound's button takes its id
// from its slot and the server's name is drawn beside it as plain text, so a
// name can neither hide part of itself nor change a widget. Returns the slot
// chosen this frame (0 = off), or -1.
int DrawHitSoundRadios(const std::vector<std::string>& names, const std::vector<uint32_t>& assetIds, int selected,
                       bool (*available)(uint32_t assetId));

}  // namespace qv::overlay
