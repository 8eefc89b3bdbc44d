// The chat commands /qvupdate and /qvdlgpos.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "network/owner_rows/samp_dialog_ops.h"
#include "network/owner_rows/samp_dialog_placement.h"
#include "network/rpc/hello_handler.h"

namespace qv::rpc {
namespace {

// Values not typed keep these defaults, so "/qvdlgpos 8" means anchor 8 with offsets 0,0. `count`
// tells a typed anchor from the default one.
struct DialogArgs {
  int count = 0;
  int32_t values[3] = {fixes::kDialogAnchorCentre, 0, 0};  // anchor, offset x, offset y
};

// Up to three integers separated by blanks, read like "%d %d %d": reading
// stops at the first text that is not one (or does not fit 32 bits).
DialogArgs ParseDialogArgs(const char* text) {
  DialogArgs out;
  const char* p = text;
  while (out.count < 3) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    // A sign must touch its digits: "- 5" stops the parsing at the blank.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) break;
    int64_t value = 0;
    // Surplus digits are consumed but no longer added. The largest value reachable is 2147483647 *
    // 10 + 9 = 21474836479, which fits 64 bits, so input of any length cannot overflow.
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
      if (value <= INT32_MAX) value = value * 10 + (*p - '0');  // past the range it only has to stay there
    }
    if (negative) value = -value;
    // Checked after the sign is applied, so -2147483648 is accepted and 2147483648 is not. A
    // number out of range ends the parsing and keeps those before it: "4 10 99999999999" gives
    // count 2.
    if (value > INT32_MAX || value < INT32_MIN) break;
    out.values[out.count++] = static_cast<int32_t>(value);
  }
  return out;
}

}  // namespace

void HelloHandler::RegisterCommands() {
  if (commandsRegistered_) return;
  // Set before registering, so a repeated call adds no second pair. The callbacks hold `this`, so
  // the handler must outlive them.
  commandsRegistered_ = true;
  deps_.registerCommand("qvdlgpos", [this](const char* args) { OnDialogPositionCommand(args); });
  deps_.registerCommand("qvupdate", [this](const char* args) { OnUpdateCommand(args); });
  Log(core::kLogInf, "HelloHandler: chat commands registered");
}

void HelloHandler::OnUpdateCommand(const char*) {
  std::string reason;
  // An accepted request prints nothing here; ShowUpdateNotice reports the download once the
  // updater's state changes.
  if (deps_.updater.requestDownload(reason)) return;
  const bool en = English();
  std::string text;
  // The reasons are matched by exact text, so a changed spelling in the updater would land in the
  // last branch, which sends the player to the web address.
  if (reason == "check-running") {
    text = en ? "The version check is still running, try again in a moment."
              : "Kontrola verze jeste bezi, zkus to za chvili.";
  } else if (reason == "up-to-date") {
    text = en ? "You are on the latest version." : "Mas nejnovejsi verzi.";
  } else if (reason == "already-staged") {
    text = en ? "The new version is already downloaded - just restart the game."
              : "Nova verze uz je stazena - staci restartovat hru.";
  } else if (reason == "in-progress") {
    text = en ? "A download is already running." : "Stahovani uz bezi.";
  } else {
    text = std::string(en ? "Automatic download is unavailable - get it from "
                          : "Automaticke stazeni neni dostupne - stahni ji z ") +
           core::kProductWebAddress + ".";
  }
  char line[200];
  std::snprintf(line, sizeof(line), "{FF8A00}RE VOZADU  {FBF3EA}%s", text.c_str());
  Print(line);
}

void HelloHandler::OnDialogPositionCommand(const char* args) {
  const fixes::SampDialogOps& dialog = fixes::CurrentSampDialogOps();
  if (!dialog.isAvailable()) {
    Print("Presun dialogu neni v teto samp.dll k dispozici - signatura CDialog se nenasla (podrobnosti v logu).");
    return;
  }
  // A null argument is treated like an empty one, which asks for the open dialog's position and
  // size.
  const char* text = args != nullptr ? args : "";
  while (*text == ' ') ++text;

  char line[160];
  if (*text == '\0') {
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (dialog.getDialogRect(&x, &y, &w, &h)) {
      std::snprintf(line, sizeof(line), "Dialog je na %d,%d a je %dx%d. Zkus /qvdlgpos 0 40 40", x, y, w, h);
      Print(line);
    } else {
      Print("Zadny dialog neni otevreny - otevri nejaky a zavolej to znovu.");
    }
    return;
  }
  fixes::SampDialogPlacement& placement = fixes::DialogPlacement();
  if (std::strcmp(text, "off") == 0 || std::strcmp(text, "reset") == 0) {
    // Only the switch is cleared; anchor and offsets stay stored until the next valid command
    // replaces them.
    placement.enabled = false;
    Print("Dialog se zase centruje jako v SA:MP (projevi se u dalsiho).");
    return;
  }
  const DialogArgs parsed = ParseDialogArgs(text);
  const int32_t anchor = parsed.values[0];
  // The anchor is checked as a 32-bit number, before it is narrowed to a byte below. Otherwise 260
  // would become 4 and pass as a valid anchor.
  if (parsed.count == 0 || anchor < 0 || anchor > fixes::kDialogAnchorLast) {
    Print("Pouziti: /qvdlgpos <kotva 0-8> [odsazeniX] [odsazeniY] | off");
    Print("Kotva: 0-2 nahore, 3-5 uprostred, 6-8 dole; vlevo/uprostred/vpravo.");
    return;
  }
  placement.anchor = static_cast<uint8_t>(anchor);
  placement.offsetX = parsed.values[1];
  placement.offsetY = parsed.values[2];
  // Switched on after the anchor and offsets are in place. The offsets are taken as typed,
  // negative ones included.
  placement.enabled = true;
  std::snprintf(line, sizeof(line), "Dialog: kotva %d, odsazeni %d,%d. Otevri dialog a mrkni.", anchor,
                parsed.values[1], parsed.values[2]);
  Print(line);
}

}  // namespace qv::rpc
