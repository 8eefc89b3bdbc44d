/*
 * Holds constant data and no functions: rows that give on-screen text in Czech and English and tie
 * it to a place in the window. A place is a pair of numbers, a tab id from the tab row and a
 * position in that tab's own sub-tab list. The card and option rows repeat these numbers as plain
 * literals, so renumbering a tab or reordering a sub-tab list means changing those rows too. The
 * letter table stands apart: it maps single code points, which lets accented text be compared with
 * plain typing.
 */
#pragma once
// The settings window's static tables: the tabs and sub-tabs, every card the
// pages draw (the search index), the single options search also finds, and
// the letters search folds to ASCII. Texts are UTF-8 as drawn.
#include <cstdint>

namespace qv::overlay {

// Rows are filled by position and the last four fields share one type, so swapping Czech and
// English still compiles. A title does not identify a card by itself: OVERVIEW is on tabs 0 and 2,
// and KLÁVESY is on two sub-tabs of tab 5 with different English titles. Tab, sub and title
// together do.
struct OverlayCard {
  // An id from kTabNames.
  int32_t tab;
  // Otherwise a position in the tab's list: kConnectionSubTabs for tab 3, kSettingsSubTabs for tab
  // 5. So {3, 1} is Connection, then Peer sync.
  int32_t sub;  // -1: the card is not under a sub-tab
  const char* titleCz;
  const char* titleEn;
  // One space-separated string in which labels of several words run together, with no mark where
  // one ends. The Czech and English strings are not word-for-word pairs; the Czech ones also carry
  // English terms such as borderless.
  const char* keywordsCz;
  const char* keywordsEn;
};

// The array takes its size from its rows, so a new card needs no count changed. Accents and
// capitals are kept as drawn: typed "prehled" equals PŘEHLED only once Ř is folded to r and the
// ASCII capitals are lowered.
inline constexpr OverlayCard kCards[] = {
    {0, -1, "PŘEHLED", "OVERVIEW",
     "Assety Velikost cache Limit stahování herní spojení bez limitu",
     "Assets Cache size Download cap game connection unlimited"},
    {0, -1, "PROBÍHAJÍCÍ STAHOVÁNÍ", "ACTIVE DOWNLOADS",
     "Přes HTTP mimo herní spojení stahování modelů",
     "Over HTTP off the game connection model download"},
    {1, -1, "ROZŠÍŘENÍ ACTOŘI", "EXTENDED ACTORS",
     "Aktivní Typ Vzdálenost Vozidlo Jede Střílí actor npc",
     "Active Type Distance Veh Drive Shoot actor npc"},
    {2, -1, "PŘEHLED", "OVERVIEW",
     "Živí QV peeři Přijaté aktualizace Odesláno reportů Jméno Vzdálenost Rychlost Stav řidič pasažér pěšky",
     "Live QV peers Updates received Reports sent Name Distance Speed State driver passenger on foot"},
    {3, 0, "RELACE", "SESSION",
     "Hráč Handshake neodesláno čeká na ACK odmítnut Server IP port",
     "Player Handshake not sent awaiting ACK rejected Server IP port"},
    {3, 0, "RPC PROVOZ", "RPC TRAFFIC",
     "Příchozí Blokované jen QV paket",
     "Incoming Blocked QV-only packet"},
    {3, 1, "SYNC HRÁČŮ (PLUGIN)", "PEER SYNC (PLUGIN)",
     "Živí peeři Odesláno reportů Přijaté aktualizace Lagcomp režim serveru Vyhlazování na klientu Interpolační buffer Jitter peerů",
     "Live peers Reports sent Peer updates Server lagcompmode Client smoothing Interpolation buffer Peer jitter"},
    {3, 2, "SERVER HUD / STAV", "SERVER HUD / STATE",
     "Aktivní HUD prvky State-bag klíče Cutscéna",
     "Active widgets State-bag keys Cutscene"},
    {3, 2, "AKTUALIZACE", "UPDATE",
     "Tvá verze Nová verze Zkusit znovu Stáhnout nyní Skrýt upozornění update",
     "Your version Latest Retry Download now Dismiss banner update"},
    {4, -1, "VELKÝ ADRESNÍ PROSTOR (LAA)", "LARGE ADDRESS AWARE (LAA)",
     "Zapnout LAA upraví gta_sa.exe záloha 4 GB 2 GB adresní prostor paměť",
     "Enable LAA edits gta_sa.exe backup 4 GB 2 GB address space memory"},
    {5, 0, "JAZYK", "LANGUAGE",
     "Jazyk rozhraní čeština angličtina CZ EN",
     "Interface language Czech English CZ EN"},
    {5, 0, "ZOBRAZENÍ", "DISPLAY",
     "Bezrámečkové okno místo fullscreenu Obnova grafického zařízení alt tab černá obrazovka borderless",
     "Borderless window instead of fullscreen Graphics device recovery alt tab black screen"},
    {5, 0, "MODELY", "MODELS",
     "Vlastní modely Paměť Streamovací rozpočet skiny",
     "Custom models Memory Streaming budget skins"},
    {5, 0, "KLÁVESY", "KEYBINDS",
     "Přepnout overlay Přemapovat Výchozí Alt+S zkratka klávesová",
     "Toggle overlay Rebind Reset to default Alt+S shortcut hotkey"},
    {5, 1, "GRAFICKÉ PRESETY", "GRAPHICS PRESETS",
     "Zapnout presety Preset Nenáročné Pro náročnější PC Síla efektu Kvalita PostFX SSAO DOF bloom hloubka ostrosti",
     "Enable presets Preset Light For stronger machines Intensity Quality PostFX SSAO DOF bloom depth of field"},
    {5, 1, "ÚVODNÍ OBRAZOVKA HRY", "GAME SPLASH SCREEN",
     "Vlastní úvodní obrazovka splash loading načítací obrazovka Ukázat na 6 s obrázek grafika serveru",
     "Custom loading screen Preview for 6 s splash loading artwork server picture"},
    {5, 1, "COMBAT", "COMBAT",
     "Velikost damage čísel Zvuk zásahu hitmarker poškození",
     "Damage number size Hitmarker sound damage"},
    {5, 2, "INTEGRACE", "INTEGRATIONS",
     "Discord Rich Presence discord_client_id",
     "Discord Rich Presence discord_client_id"},
    {5, 2, "PŘIPOJENÍ", "CONNECTION",
     "Jak často posílat svoji polohu serveru Zpomalit při stahování tickrate",
     "How often to send your position to the server Slow down while downloading tickrate"},
    {5, 2, "HUD & SÍŤ", "HUD & NETWORK",
     "Velikost UI podle rozlišení Jmenovky QV hráčů nad hlavou Combat log Pozice Combat logu Status HUD Pozice Status HUD Vyhlazení pohybu ostatních Potlačit nativní SA:MP interpolaci Hook rádia vlastní stanice kompas",
     "Scale UI with resolution QV-peer nametags overhead Combat log Combat log position Status HUD Status HUD position Smooth remote-player movement Suppress native SA:MP interp Radio hook custom stations compass"},
    {5, 3, "SNÍMKY & ZÁZNAM", "SCREENSHOTS & RECORDING",
     "Povolit snímky obrazovky Povolit natáčení videa Vyfotit Zastavit záznam Nahrát video Otevřít složku F12 screenshot nahrávání",
     "Allow screenshots Allow video recording Screenshot Stop recording Record video Open folder F12 capture"},
    {5, 3, "KLÁVESY", "HOTKEYS",
     "Přemapovat Snímek obrazovky Záznam videa zkratka",
     "Rebind Screenshot Record video shortcut"},
    {5, 3, "KVALITA", "QUALITY",
     "Formát snímku PNG JPEG Video Nahrávat ve smyčce FPS kvalita",
     "Screenshot format PNG JPEG Video Record in a loop FPS quality"},
    {5, 4, "SYSTÉM", "SYSTEM",
     "Kontrola aktualizací při startu Stahovat aktualizace automaticky Reportér pádů minidump Webová načítací obrazovka NUI stránka připojování",
     "Check for updates on start Download updates automatically Crash reporter minidump Custom loading screen"},
    {5, 5, "O PLUGINU", "ABOUT",
     "Verze Protokol SA:MP klient Log soubor licence",
     "Version Protocol SA:MP client Log file licence"},
};

// Six text fields follow the two numbers, in Czech and English pairs, so a value left out shifts
// the later ones without a type error.
struct OverlayOptionRow {
  // Same numbering as in OverlayCard, -1 included.
  int32_t tab;
  int32_t sub;
  const char* cardTitleCz;  // "": opening the option flashes no card
  const char* cardTitleEn;
  const char* labelCz;
  const char* labelEn;
  const char* keywordsCz;
  const char* keywordsEn;
};

inline constexpr OverlayOptionRow kOptionRows[] = {
    {4, -1, "", "", "Limit snímků", "Frame rate limit",
     "FPS fpslimit snímky za sekundu Frame Limiter 60 144 240 omezení",
     "FPS fpslimit frames per second Frame Limiter 60 144 240 cap"},
};

// Compared by code point, not by byte: á is 0x00E1 here but the two bytes C3 A1 in UTF-8, so text
// has to be decoded before a lookup.
struct FoldLetter {
  uint32_t codePoint;
  // Lower case for both cases of a letter, so Č and č both give c. Plain A-Z have no rows and need
  // lowering separately.
  uint32_t letter;
};

// Czech letters and the ASCII letter each folds to, searched in this order.
inline constexpr FoldLetter kFoldLetters[] = {
    {0x00E1, 'a'},  // á
    {0x00C1, 'a'},  // Á
    {0x010D, 'c'},  // č
    {0x010C, 'c'},  // Č
    {0x010F, 'd'},  // ď
    {0x010E, 'd'},  // Ď
    {0x00E9, 'e'},  // é
    {0x00C9, 'e'},  // É
    {0x011B, 'e'},  // ě
    {0x011A, 'e'},  // Ě
    {0x00ED, 'i'},  // í
    {0x00CD, 'i'},  // Í
    {0x0148, 'n'},  // ň
    {0x0147, 'n'},  // Ň
    {0x00F3, 'o'},  // ó
    {0x00D3, 'o'},  // Ó
    {0x0159, 'r'},  // ř
    {0x0158, 'r'},  // Ř
    {0x0161, 's'},  // š
    {0x0160, 's'},  // Š
    {0x0165, 't'},  // ť
    {0x0164, 't'},  // Ť
    {0x00FA, 'u'},  // ú
    {0x00DA, 'u'},  // Ú
    {0x016F, 'u'},  // ů
    {0x016E, 'u'},  // Ů
    {0x00FD, 'y'},  // ý
    {0x00DD, 'y'},  // Ý
    {0x017E, 'z'},  // ž
    {0x017D, 'z'},  // Ž
};

struct TabName {
  // Equal to the row's position in kTabNames, so the id also works as an index there.
  int32_t id;
  const char* cz;
  const char* en;
};

// The main tab row; the last tab is never drawn.
inline constexpr TabName kTabNames[] = {
    {0, "Assety", "Assets"},       {1, "Actoři", "Actors"},     {2, "Hráči", "Players"},
    {3, "Připojení", "Connection"}, {4, "Opravy", "Patches"},    {5, "Nastavení", "Settings"},
    {6, "Developer", "Developer"},
};

// These constants must agree with the ids in kTabNames; nothing here checks that at compile time.
inline constexpr int32_t kAssetsTab = 0;
inline constexpr int32_t kActorsTab = 1;
inline constexpr int32_t kPlayersTab = 2;
inline constexpr int32_t kConnectionTab = 3;
inline constexpr int32_t kPatchesTab = 4;
inline constexpr int32_t kSettingsTab = 5;
// Works as an upper bound because the drawn tabs hold ids 0 to 5 without a hole. Looping over the
// whole of kTabNames would also reach Developer.
inline constexpr int32_t kDrawnTabCount = 6;  // tab 6 has no page

// Has no id field: the position in the list is the number that sub refers to.
struct SubTabName {
  const char* cz;
  const char* en;
};

// Append new names at the end. One inserted before Captures would move it from 3 to 4, and the
// three cards with {5, 3} would then belong to the new name.
inline constexpr SubTabName kSettingsSubTabs[] = {
    {"Obecné", "General"}, {"Vzhled", "Visual"}, {"HUD & Síť", "HUD & Net"},
    {"Snímky", "Captures"}, {"Systém", "System"}, {"O pluginu", "About"},
};

// Positions 0 to 2 are the sub values of the tab 3 cards.
inline constexpr SubTabName kConnectionSubTabs[] = {
    {"Relace", "Session"}, {"Sync hráčů", "Peer sync"}, {"Server", "Server"},
};

}  // namespace qv::overlay
