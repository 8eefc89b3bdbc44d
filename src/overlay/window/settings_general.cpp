// Settings, sub-tab 0: language, display, custom models with the memory and
// streaming read-outs, and the overlay's toggle key.
#include "overlay/window/settings_general.h"

#include <cmath>
#include <string>

#include "core/log/log.h"
#include "core/settings/config.h"
#include "fixes/streaming/streaming_budget.h"
#include "imgui.h"
#include "overlay/hotkey.h"
#include "overlay/overlay.h"
#include "overlay/window/window_body_layout.h"

namespace qv::overlay {

// Helpers under a name of their own: the core library builds in unity batches.
namespace general_ui {
namespace {

// Draws the General page as four cards, each frame from top to bottom. A checkbox changes its
// Overlay field through a pointer and stores the matching key in the same frame, so the running
// value and the setting move together. The models card takes one memory snapshot, reduces it to a
// MemoryReadout and hands that to both the memory lines and the streaming block. The budget slider
// keeps its state in gStreamingSlider between frames, and its steps are turned into budget calls
// by ApplyStreamingSliderStep. The functions after the helper namespace hold the decisions, and
// the cards call them.
constexpr double kBytesPerMb = 1048576.0;
// The key cap's own look, unscaled as the other window paddings of the page.
constexpr ImVec4 kKeyCapBackground{0.14f, 0.10f, 0.06f, 1.0f};

// Has to outlive the frame: the slider is redrawn from it each time, and the address-space warning
// reads the same value after the slider is drawn.
PendingSlider gStreamingSlider;  // the budget slider's drag, process-wide

// A checkbox on an overlay field that writes its key and logs the new value.
void FieldCheckbox(const char* label, bool* field, const char* key, const char* note) {
  // ImGui flips *field itself and returns true only on the frame of the change, so the key is
  // written and logged once per click, with the new value.
  if (ImGui::Checkbox(label, field)) {
    Overlay::Instance().Settings().Set(key, *field ? "1" : "0");
    core::LogF(core::kLogInf, "Overlay: %s = %d", key, *field ? 1 : 0);
  }
  // Indent stays in force until it is undone, so Unindent must get the same amount or whatever
  // follows in the card shifts sideways.
  const float indent = 22.0f * UiScale;
  ImGui::Indent(indent);
  WrappedText(kMuted, note);
  ImGui::Unindent(indent);
}

void DrawLanguageCard(Overlay& o) {
  BeginCard(Tr("LANGUAGE", "JAZYK"), -1.0f);
  // The label's text on the buttons' text line.
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(Tr("Interface language", "Jazyk rozhraní"));
  // The item rectangle belongs to the last item drawn, so the centre must be taken before SameLine
  // and the toggle. A label from x = 10 to x = 110 gives 60. Without a layout being recorded the
  // pointer is null and nothing is stored.
  if (WindowBodyLayout* layout = RecordedWindowBodyLayout())
    layout->languageLabelCentre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                                         (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
  ImGui::SameLine();
  o.DrawLanguageToggle();
  EndCard();
}

void DrawDisplayCard(Overlay& o) {
  BeginCard(Tr("DISPLAY", "ZOBRAZENÍ"), -1.0f);
  FieldCheckbox(Tr("Borderless window instead of fullscreen", "Bezrámečkové okno místo fullscreenu"),
                &o.borderlessFullscreen, "borderless_fullscreen",
                Tr("Looks and plays exactly like fullscreen, but the game no longer takes over the display mode. Turn "
                   "this on if ALT+TAB leaves you with a black screen. Applies after restarting the game.",
                   "Vypadá a hraje se stejně jako fullscreen, ale hra nepřebírá režim displeje. Zapni, když ti po "
                   "ALT+TABu zůstane černá obrazovka. Projeví se po restartu hry."));
  ImGui::Spacing();
  FieldCheckbox(Tr("Graphics device recovery", "Obnova grafického zařízení"), &o.deviceLostRecovery,
                "device_lost_recovery",
                Tr("When another application takes the graphics device (a second game going fullscreen, a monitor "
                   "being unplugged), GTA never notices and the picture freezes for good while the game keeps "
                   "running underneath. This detects that and recovers the device. Turn it off only if the recovery "
                   "itself causes trouble. Takes effect immediately.",
                   "Když o grafické zařízení přijde jiná aplikace (druhá hra ve fullscreenu, odpojený monitor), GTA "
                   "si toho nevšimne a obraz zamrzne natrvalo, i když hra pod tím dál běží. Tohle to pozná a "
                   "zařízení obnoví. Vypni jen tehdy, když ti obnova sama dělá potíže. Projeví se okamžitě."));
  EndCard();
}

void DrawMemoryReadout(const MemoryReadout& mem) {
  // Leaves before any figure is printed, since an unmeasured readout still holds its 0.0 defaults
  // and would show as 0 MB.
  if (!mem.measured) {
    ImGui::TextColored(kMuted, "%s", Tr("Not measured.", "Nezměřeno."));
    return;
  }
  ImGui::TextColored(mem.lowFree ? kAmber : kMuted, "%s %.0f MB", Tr("Largest free block:", "Největší volný blok:"),
                     mem.freeMb);
  ImGui::TextColored(kMuted, "%s %.0f MB", Tr("Used by the process:", "Využito procesem:"), mem.usedMb);
  // The 2 GB and low-memory notes can only follow a measured readout, as both flags stay false
  // otherwise.
  if (mem.noLaa)
    ImGui::TextColored(kMuted, "%s", Tr("gta_sa.exe is limited to 2 GB (no LAA).", "gta_sa.exe umí jen 2 GB (bez LAA)."));
  if (mem.lowFree)
    ImGui::TextWrapped("%s", Tr("Running out of address space. Further skins will be skipped rather than crashing the "
                                "game - the log says so.",
                                "Dochází adresní prostor. Další skiny se přestanou používat, aby hra nespadla - v logu "
                                "bude důvod."));
}

void DrawStreamingBlock(const MemoryReadout& mem) {
  fixes::Streaming& streaming = fixes::Streaming::Instance();
  const uint32_t budget = streaming.GetAvailable();
  // With no budget reported the whole block is left out, including the slider and its warning.
  if (budget == 0) return;
  // Both figures are in bytes, and shifting by 20 gives whole MB, rounded down: 52428800 >> 20 is
  // 50.
  ImGui::TextColored(kMuted, "%s %u / %u MB", Tr("Game streaming budget:", "Streamovací rozpočet hry:"),
                     streaming.GetUsed() >> 20, budget >> 20);
  ImGui::TextColored(kMuted, "%s",
                     Tr("(Not used by custom models - those bypass the streamer.)",
                        "(Netýká se vlastních modelů - ty jdou mimo streamer.)"));
  // A failed probe leaves the usage line above visible but read-only: no slider, Stock button or
  // warning is drawn.
  if (!streaming.Probe()) {
    WrappedText(kMuted, Tr("(Budget not adjustable - another mod owns it or this is not SA 1.0 US; the log says which.)",
                           "(Rozpočet nelze měnit - hodnotu drží jiný mod nebo to není SA 1.0 US; důvod je v logu.)"));
    return;
  }
  ImGui::Spacing();
  ImGui::TextUnformatted(Tr("Streaming budget", "Streamovací rozpočet"));
  DrawStreamingSlider(streaming, &gStreamingSlider);
  ImGui::SameLine();
  // The slider was already drawn this frame, so a reset shows on it in the next one at the
  // earliest.
  if (ImGui::SmallButton(Tr("Stock", "Původní"))) RestoreStockBudget(streaming);
  WrappedText(kMuted, Tr("Helps streaming hitches, but takes address space away from custom models (see Largest free block "
                         "above).",
                         "Pomáhá proti trhání při streamování, ale ubírá adresní prostor vlastním modelům (viz Největší volný "
                         "blok výše)."));
  if (mem.noLaa)
    WrappedText(kMuted, Tr("(gta_sa.exe has no LAA, so it has 2 GB for everything - 256-512 MB is the usable range here. An "
                           "LAA patch raises it.)",
                           "(gta_sa.exe nemá LAA, takže má na všechno dohromady 2 GB - prakticky použitelné je tu 256-512 MB. "
                           "S LAA patchem jde výš.)"));
  // Compares the slider's held value, the same one sent to the budget, so it must come after
  // DrawStreamingSlider. The limit is 1024 or 2048; as the slider's range ends at 2048, the second
  // is met only at its top.
  if (gStreamingSlider.value >= StreamingWarnLimitMb(mem)) {
    // TextWrapped takes no colour of its own, so the amber is pushed around it. The pop must stay
    // in the same branch to keep ImGui's colour stack balanced.
    ImGui::PushStyleColor(ImGuiCol_Text, kAmber);
    ImGui::TextWrapped("%s", Tr("This is more than the process has address space for. The streamer stops freeing "
                                "memory and something else runs out - custom skins start getting skipped.",
                                "Tahle hodnota je větší, než kolik má proces adresního prostoru. Streamer přestane "
                                "uvolňovat paměť a dojde jinde - vlastní skiny se začnou přeskakovat."));
    ImGui::PopStyleColor();
  }
}

void DrawModelsCard(Overlay& o) {
  BeginCard(Tr("MODELS", "MODELY"), -1.0f);
  FieldCheckbox(Tr("Custom models", "Vlastní modely"), &o.customModels, "custom_models",
                Tr("Vehicle, character and weapon models sent by the server.\nOff: the game uses its own models. "
                   "Models already applied revert once the object streams back in, or after reconnecting.",
                   "Modely vozidel, postav a zbraní posílané serverem.\nVypnuto: hra použije své vlastní modely. Už "
                   "použité modely zmizí, jakmile se objekt znovu načte, nebo po znovupřipojení."));
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  ImGui::TextUnformatted(Tr("Memory", "Paměť"));
  const float indent = 22.0f * UiScale;
  ImGui::Indent(indent);
  // One snapshot serves both blocks, so the free-memory line and the streaming notes agree within
  // a frame.
  const MemoryReadout mem = MemoryReadoutOf(core::MemWatch::Snapshot());
  DrawMemoryReadout(mem);
  DrawStreamingBlock(mem);
  ImGui::Unindent(indent);
  EndCard();
}

void DrawKeyCap(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kKeyCapBackground);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f, 6.0f));
  // The width is the text plus 36 pixels: 12 of padding on each side and 12 to spare, so a 40
  // pixel text gets a 76 pixel cap. The height matches a framed button, which sits on the same
  // line.
  const ImVec2 size(ImGui::CalcTextSize(text.c_str()).x + 36.0f, ImGui::GetFrameHeight());
  // The child's ID is fixed, so a second cap in the same parent window would share this child.
  // EndChild is due whatever BeginChild returns.
  ImGui::BeginChild("##qv_keycap", size, ImGuiChildFlags_Borders | ImGuiChildFlags_AlwaysUseWindowPadding,
                    ImGuiWindowFlags_NoScrollbar);
  ImGui::TextColored(kLightAccent, "%s", text.c_str());
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

void DrawKeybindsCard(Overlay& o) {
  BeginCard(Tr("KEYBINDS", "KLÁVESY"), -1.0f);
  ImGui::TextUnformatted(Tr("Toggle overlay", "Přepnout overlay"));
  // While a new key is awaited, the prompt replaces the key cap and both buttons, so neither a
  // second rebind nor a reset can be started from here.
  if (o.input.rebindingToggleKey) {
    ImGui::TextColored(kAmber, "%s", Tr("Press a new key combination...", "Stiskni novou kombinaci kláves..."));
    ImGui::SameLine();
    ImGui::TextColored(kMuted, "%s", Tr("(Esc to cancel)", "(Esc pro zrušení)"));
  } else {
    DrawKeyCap(FormatHotkey(o.input.toggleKey));
    ImGui::SameLine();
    if (ImGui::Button(Tr("Rebind", "Přemapovat"))) {
      // Only raises the flag. The rest of this frame still draws the reset button, and the prompt
      // appears from the next one.
      o.input.rebindingToggleKey = true;
      core::LogF(core::kLogInf, "Overlay: waiting for new keybind...");
    }
    ImGui::SameLine();
    if (ImGui::Button(Tr("Reset to default", "Výchozí"))) ResetToggleKey(o);
  }
  ImGui::TextColored(kMuted, "%s",
                     Tr("Saved to qv-plugin.ini (overlay_key) - persists across sessions.",
                        "Uloženo v qv-plugin.ini (overlay_key) - přetrvá mezi sezeními."));
  EndCard();
}

}  // namespace
}  // namespace general_ui

MemoryReadout MemoryReadoutOf(const core::MemSnapshot& snap) {
  MemoryReadout out;
  // A failed memory walk returns the defaults, with measured false and both warnings off.
  if (!snap.walkOk) return out;
  out.measured = true;
  // Converted to double before dividing, so fractions survive for the comparison below. That test
  // is strict: a block of 201326592 bytes is exactly 192 MB and does not count as low.
  out.freeMb = static_cast<double>(snap.largestFreeBlock) / general_ui::kBytesPerMb;
  out.usedMb = static_cast<double>(snap.privateBytes) / general_ui::kBytesPerMb;
  out.lowFree = out.freeMb < kLowFreeBlockMb;
  out.noLaa = !snap.largeAddressAware;
  return out;
}

// MemoryReadoutOf sets noLaa only along with measured; testing both keeps the 2048 limit for a
// readout filled in some other way too.
int StreamingWarnLimitMb(const MemoryReadout& mem) { return mem.measured && mem.noLaa ? 1024 : 2048; }

void ApplyStreamingSliderStep(SliderStep step, int valueMb, fixes::Streaming& streaming) {
  // A failed set is logged by the budget's owner; the slider keeps the value.
  if (step == SliderStep::Dragged) streaming.SetBudgetMb(valueMb, true);
  // Leaves out the quiet flag that the drag passes, so the final value is the one logged. Steps
  // other than these two make no call.
  if (step == SliderStep::Released) streaming.SetBudgetMb(valueMb);
}

SliderStep DrawStreamingSlider(fixes::Streaming& streaming, PendingSlider* pending) {
  // Whole MB, rounded down, taken before the slider runs; the value to apply is therefore
  // pending->value and not this one.
  const int budgetMb = static_cast<int>(streaming.GetAvailable() >> 20);
  const SliderStep step =
      ReleaseOnlySliderInt("streaming_memory_mb", "##qv_streammem", pending, budgetMb, kStreamingSliderMinMb,
                           kStreamingSliderMaxMb, "%d MB", ImGuiSliderFlags_Logarithmic);
  ApplyStreamingSliderStep(step, pending->value, streaming);
  return step;
}

void RestoreStockBudget(fixes::Streaming& streaming) {
  // 0 asks for the stock budget. It lies below the slider's minimum of 25, so dragging never picks
  // it, and it is stored as well as applied.
  streaming.SetBudgetMb(0);
  Overlay::Instance().Settings().Set("streaming_memory_mb", "0");
}

void ResetToggleKey(Overlay& overlay) {
  overlay.input.toggleKey = kDefaultToggleKey;
  // SaveToggleKey takes no key, so the field must be set before this call.
  overlay.SaveToggleKey();
  core::LogF(core::kLogInf, "Overlay: toggle key reset to default");
}

void Overlay::DrawSettingsGeneral() {
  general_ui::DrawLanguageCard(*this);
  general_ui::DrawDisplayCard(*this);
  general_ui::DrawModelsCard(*this);
  general_ui::DrawKeybindsCard(*this);
}

}  // namespace qv::overlay
