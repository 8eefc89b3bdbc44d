/*
 * Holds the preset, quality and alias rows and turns a settings value and an intensity into the
 * numbers the effect chain uses. A stored name goes through ResolvePresetIndex to a row index, and
 * that row's parameters go through EffectiveParams, which scales each one by its own rule. Row
 * order is part of the contract: the indices are what the lookups return, and row 0 is the "off"
 * preset that unknown names fall back to. The remaining functions turn indices and status codes
 * into constant strings that callers need not free.
 */
#include "render/postfx/postfx_tables.h"

#include <algorithm>

#include "platform/ascii_case.h"

namespace qv::render {

// clang-format off
const PostFxPreset kPostFxPresets[kPresetCount] = {
  {"off", "Vypnuto", "Off", "Žádný post-processing.", "No post-processing.", 0,
   {1, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
  {"natural", "Přirozený", "Natural",
   "Jemné dobarvení a měkká záře. Nejlevnější - vhodné i na slabší PC.",
   "A gentle grade and a soft glow. The cheapest look - fine on weaker machines.", 0,
   {1.02f, 1.08f, 1.12f, 0.05f, 0, 0.01f, 0.35f, 0.82f, 0.4f, 1.2f, 0, 0, 0, 0, 0, 0, 0.12f, 1.15f}},
  {"cinematic", "Filmový", "Cinematic",
   "Sluneční paprsky, barevná aberace a silná vinětace. Filmová křivka, tlumené barvy.",
   "Sun shafts, chromatic aberration and a heavy vignette. Filmic curve, muted colour.", 0,
   {0.92f, 1.22f, 0.92f, 0.09f, -0.04f, 0.02f, 1, 0.8f, 0.55f, 1.8f, 0.85f, 0, 0.25f, 0.05f, 0.15f, 0, 0.42f, 1.25f}},
  {"vivid", "Sytý", "Vivid",
   "Silné barvy, ostrý obraz a anamorfní pruhy přes světla. Žádné paprsky ani zrno.",
   "Strong colour, a sharp image and anamorphic streaks off every light. No shafts, no grain.", 0,
   {0.97f, 1.16f, 1.58f, 0.03f, 0, -0.01f, 0.5f, 0.78f, 0.65f, 2, 0, 0.55f, 0.15f, 0, 0, 0.4f, 0.08f, 1.6f}},
  {"noir", "Noir", "Noir",
   "Černobílé, tvrdý kontrast a hrubé zrno. Bez paprsků a bez barevných efektů.",
   "Monochrome, hard contrast and coarse grain. No shafts and no colour effects.", 0,
   {1, 1.42f, 0.04f, 0, 0, -0.025f, 0.8f, 0.8f, 0.45f, 1.6f, 0, 0, 0, 0.1f, 0, 0.3f, 0.55f, 1.05f}},
  {"ultra", "Maximum (náročné)", "Maximum (demanding)",
   "Všechno naráz: široký bloom, paprsky, pruhy, špína na objektivu, zrno, aberace. Stojí několik ms na snímek - je to vědomá volba.",
   "Everything at once: wide bloom, sun shafts, streaks, lens dirt, grain, aberration. Costs several ms per frame - pick it knowingly.", 1,
   {0.92f, 1.24f, 1.12f, 0.07f, -0.03f, 0.015f, 0.85f, 0.75f, 0.7f, 2.6f, 1, 0.55f, 0.4f, 0.05f, 0.15f, 0.25f, 0.32f, 1.8f}},
  {"enb_photoreal", "Fotorealistický", "Photoreal",
   "Tónová křivka, střídmé odlesky karoserií a záře, kterou musíš hledat. Žádná špína na objektivu, žádná aberace, žádné zrno - jen čistý obraz.",
   "A tone curve, sane body reflections and a glow you have to look for. No lens dirt, no aberration, no grain - just a clean image.", 1,
   {0.98f, 1.16f, 1.02f, 0.01f, -0.01f, -0.008f, 1, 0.92f, 0.09f, 1, 0, 0, 0, 0, 0, 0.3f, 0.12f, 1.45f}},
  {"enb_sunny", "Sluneční", "Sunny",
   "Teplé odpoledne: sytější barvy a mírné sluneční paprsky. Jediný efekt, který je zapnutý, jsou ty paprsky.",
   "A warm afternoon: richer colour and gentle sun shafts. The shafts are the only effect switched on.", 1,
   {1, 1.15f, 1.14f, 0.05f, -0.03f, 0, 0.88f, 0.9f, 0.15f, 1.2f, 0.35f, 0, 0, 0, 0, 0.22f, 0.16f, 1.4f}},
  {"enb_cold", "Chladný", "Cold",
   "Zatažené a studené: modrošedý nádech, tlumené barvy a měkké rozptýlené světlo. Bez slunečních paprsků - zatažená obloha je nemá odkud vzít.",
   "Overcast and cold: a blue-grey cast, muted colour and soft diffuse light. No sun shafts - an overcast sky has none to cast.", 1,
   {0.95f, 1.13f, 0.82f, -0.05f, 0.02f, 0.004f, 0.75f, 0.88f, 0.14f, 1.5f, 0, 0, 0, 0.02f, 0, 0.18f, 0.22f, 1.3f}},
  {"enb_night", "Noční město", "Night City",
   "Pro noční jízdu: nízký práh záře, takže se rozsvítí každá lampa a světlomet, jemné pruhy přes ně a studené stíny. Ve dne bude přesvětlený.",
   "Built for night driving: a low glow threshold so every lamp and headlight lights up, gentle streaks across them and cool shadows. It will look blown out in daylight.", 1,
   {0.98f, 1.18f, 1.06f, -0.04f, -0.01f, -0.006f, 0.84f, 0.7f, 0.24f, 1.4f, 0, 0.22f, 0, 0.03f, 0, 0.25f, 0.28f, 1.6f}},
  {"golden", "Zlatá hodina", "Golden Hour",
   "Pozdní odpoledne: teplá světla proti studeným stínům a mírné paprsky. Celé to obarvení je uvnitř LUT textury, takže je zadarmo.",
   "Late afternoon: warm highlights against cool shadows and gentle shafts. The whole grade lives inside the LUT, so it costs nothing.", 1,
   {1, 1.16f, 1.08f, 0.08f, -0.03f, 0, 0.92f, 0.9f, 0.14f, 1.2f, 0.28f, 0, 0, 0, 0, 0.24f, 0.2f, 1.55f}},
};

// Ordered from cheapest to dearest; the row number is the quality value. At 1920x1080 a divisor of
// 8 makes 240x135 bloom targets, while 4 makes 480x270. QualityName's fallback text "Medium" is
// the name of row 1.
const PostFxQuality kPostFxQualityLevels[kQualityCount] = {
  {"Nízká", "Low", 8, 1, 8},
  {"Střední", "Medium", 8, 2, 8},
  {"Vysoká", "High", 4, 2, 16},
  {"Ultra", "Ultra", 2, 3, 16},
};

// Short names for the enb_ presets. Each right-hand id must exist in kPostFxPresets, or the alias
// resolves to 0. An alias spelled like a real id would never be reached, because ids are tried
// first.
const PostFxPresetAlias kPostFxPresetAliases[kPresetAliasCount] = {
  {"photoreal", "enb_photoreal"}, {"sunny", "enb_sunny"}, {"cold", "enb_cold"}, {"night", "enb_night"},
};
// clang-format on

namespace {

// The rule depends on a parameter's neutral value. Lerp is for those that do nothing at 1
// (exposure, contrast, saturation, reflection), Scaled for those that do nothing at 0, and Fixed
// for the bloom threshold and radius, which shape the glow and do not set its amount. kScale is
// indexed by PresetParam, so a slot added or moved there must be added or moved here too.
enum class Scale { Lerp, Scaled, Fixed };
// How each parameter follows the intensity.
constexpr Scale kScale[kPresetParams] = {
    Scale::Lerp,   Scale::Lerp,   Scale::Lerp,   Scale::Scaled, Scale::Scaled, Scale::Scaled,
    Scale::Scaled, Scale::Fixed,  Scale::Scaled, Scale::Fixed,  Scale::Scaled, Scale::Scaled,
    Scale::Scaled, Scale::Scaled, Scale::Scaled, Scale::Scaled, Scale::Scaled, Scale::Lerp};


// A linear scan in which the first match wins; -1 lets the caller tell "unknown" from row 0.
int IndexOfId(std::string_view id) {
  for (int i = 0; i < kPresetCount; ++i) {
    if (platform::EqualsIgnoringCase(kPostFxPresets[i].id, id)) return i;
  }
  return -1;
}

}  // namespace

// Intensity 0 yields a neutral look, 1 the row as written, and values above 1 push past it. Noir's
// contrast of 1.42 becomes 0.42 * 0.5 + 1 = 1.21 at 0.5 and 1.84 at 2. Each output depends only on
// the same input slot until the loop ends, so p and e may be the same array.
void EffectiveParams(const float p[kPresetParams], float intensity, float e[kPresetParams]) {
  for (int i = 0; i < kPresetParams; ++i) {
    switch (kScale[i]) {
      case Scale::Lerp: e[i] = (p[i] - 1.f) * intensity + 1.f; break;
      case Scale::Scaled: e[i] = p[i] * intensity; break;
      case Scale::Fixed: e[i] = p[i]; break;
    }
  }
  // Noir's vignette of 0.55 at intensity 2 would be 1.1 and is held at 1.
  e[kPVignette] = std::clamp(e[kPVignette], 0.f, 1.f);
  // Has to follow the loop, since it tests the scaled strength: at intensity 0 a preset with bloom
  // loses these three as well. The rays program samples the bloom texture, so without bloom it has
  // no source. The negated comparison also catches a NaN strength.
  if (!(e[kPBloomStrength] > 0.f)) e[kPShafts] = e[kPStreaks] = e[kPDirt] = 0.f;
}

// The result is a valid row index for every input. "NIGHT" matches no id, then matches the alias
// "night", whose id "enb_night" is row 9.
int ResolvePresetIndex(std::string_view value) {
  if (value.empty()) return 0;
  const int direct = IndexOfId(value);
  if (direct >= 0) return direct;
  for (const PostFxPresetAlias& a : kPostFxPresetAliases) {
    if (platform::EqualsIgnoringCase(a.alias, value)) {
      const int target = IndexOfId(a.id);
      // An alias whose id is not in the table gives "off" rather than a negative index.
      return target >= 0 ? target : 0;
    }
  }
  return 0;
}

const char* QualityName(int quality) {
  return quality >= 0 && quality < kQualityCount ? kPostFxQualityLevels[quality].nameEn : "Medium";
}

// Applied to the result of ResolvePresetIndex, this turns an alias or odd casing into the
// canonical id.
const char* PresetId(int index) { return index >= 0 && index < kPresetCount ? kPostFxPresets[index].id : "off"; }

// These codes are numbered apart from those of SunStatusText and ReflectionStatusText: 4 here
// means a multisampled backbuffer, there an unreadable sun table. Pass a code only to the function
// of its own feature.
const char* PresetsDisabledText(uint8_t code) {
  switch (code) {
    case kNoCompiler: return "d3dcompiler not found (install the DirectX End-User Runtime)";
    case kGradeWontCompile: return "grade shader would not compile";
    case kLutNotCreated: return "colour LUT texture could not be created";
    case kMultisampled:
      return "the backbuffer is multisampled (in-game or driver-forced AA) and the MSAA resolve needed to read it is "
             "unreliable; turn AA off, or set postfx_satboost_msaa=1 if your GPU handles it";
    case kTenBit:
      return "the backbuffer is 10-bit (HDR or a 10-bit desktop), and the display driver returns wrong colours and "
             "then faults on the render targets this needs; turn Windows HDR off (Win+Alt+B) or set the GPU output "
             "depth to 8 bpc, or set coerce_10bit=1 to make the game ask for an 8-bit backbuffer";
    default: return nullptr;
  }
}

// Must stay in step with the codes ProbeSun assigns; it stores this pointer as sunStatusReason,
// which works because the texts are literals.
const char* SunStatusText(uint8_t code) {
  switch (code) {
    case 4: return "the game's sun-vector table is not where this build expects it";
    case 5: return "the game's sun-vector index is out of range";
    case 6: return "the game's sun vectors are not finite numbers";
    case 7: return "the game's sun vectors are not unit length";
    default: return nullptr;
  }
}

// Skips 4 to 7, which belong to the sun, so these two sets do not overlap.
const char* ReflectionStatusText(uint8_t code) {
  switch (code) {
    case 1: return "the address is not readable code in this build";
    case 2: return "another mod has already hooked this function - standing down";
    case 3: return "byte signature mismatch (not the gta_sa.exe 1.0 US build this was built against)";
    case 8: return "the game's reflection setting is not where this build expects it";
    case 9: return "the game's reflection setting is not at its stock value (another mod may already control it)";
    case 10: return "MinHook refused to install the reflection detour";
    default: return nullptr;
  }
}

}  // namespace qv::render
