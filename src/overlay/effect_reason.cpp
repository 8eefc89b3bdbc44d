/*
 * Turns an effect's availability code into the sentence shown to the player, in English or Czech.
 * Codes with a table entry use the fixed text; for the others the caller's detail string is passed
 * through. The Overlay method only adds the language setting.
 */
#include "overlay/overlay.h"

namespace qv::overlay {
namespace {

struct ReasonText {
  const char* english;
  const char* czech;
};

// Why a post-processing effect is off, by its availability code (1 to 10).
constexpr ReasonText kReasons[] = {
    {"the address is not readable code in this build.", "na téhle verzi hry tam není kód, který čekáme."},
    {"another mod already hooked it - standing down.", "tuhle funkci už hookuje jiný mod - necháváme ji být."},
    {"byte signature mismatch - not gta_sa.exe 1.0 US.", "nesedí bajty - tohle není gta_sa.exe 1.0 US."},
    {"the sun-vector table is not where this build expects.", "tabulka slunečních vektorů není tam, kde ji čekáme."},
    {"the sun-vector index is out of range.", "index slunečního vektoru je mimo rozsah."},
    {"the sun vectors are not finite numbers.", "sluneční vektory nejsou konečná čísla."},
    {"the sun vectors are not unit length.", "sluneční vektory nemají jednotkovou délku."},
    {"the reflection setting is not where this build expects.", "nastavení odlesků není tam, kde ho čekáme."},
    {"the reflection setting is already owned by another mod.",
     "nastavení odlesků už drží jiný mod - necháváme ho být."},
    {"MinHook refused to install the detour.", "MinHook odmítl nasadit detour."},
};

}  // namespace

const char* EffectReasonTextIn(uint8_t code, const char* detail, bool english) {
  // Code 1 is kReasons[0] and code 10 is kReasons[9], so the order of the table is part of the
  // code's meaning and new reasons belong at the end. Code 0 and codes from 11 up fall through to
  // the detail.
  if (code >= 1 && code <= sizeof(kReasons) / sizeof(kReasons[0])) {
    const ReasonText& r = kReasons[code - 1];
    return english ? r.english : r.czech;
  }
  // The result is never null, and it may be the caller's own pointer, valid only as long as that
  // string.
  return (detail != nullptr && detail[0] != '\0') ? detail : "?";
}

const char* Overlay::EffectReasonText(uint8_t code, const char* detail) const {
  return EffectReasonTextIn(code, detail, english);
}

}  // namespace qv::overlay
