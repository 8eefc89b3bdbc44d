// The fix catalogue as data, in table order. Texts are UTF-8.
#include "fixes/patches/patch_table.h"

namespace qv::fixes {
namespace {

// The byte edits, in the order they are verified and written. A `nops` edit
// is replaced by MakeNops of its length.
constexpr EditRow kHeapCorruption[] = {{0x5C25D3, 5, {0xE8, 0xF8, 0x76, 0xEE, 0xFF}, {}, true}};
// The edit covers 0x533BD4 to 0x533BD7, but only the first two bytes change, 0x32, 0x38 to 0x9C,
// 0x3B. The last two are listed with the same value on both sides so that the whole four-byte
// group is compared and written as one. The crash address in the row's text, 0x53388E, lies 838
// bytes before this place: the edit keeps the lettering from being drawn instead of repairing the
// spot that fails, so searching the table for the crash address will not lead here.
constexpr EditRow kRoadsignCrash[] = {{0x533BD4, 4, {0x32, 0x38, 0x53, 0x00}, {0x9C, 0x3B, 0x53, 0x00}, false}};
// Old and new bytes both fill exactly 0x7271CB to 0x7271D1, so the code after them stays where it
// was. The group 0x83, 0xC4, 0x04 moves from the front to the end, which puts the pointer check
// ahead of it as the row's text says. The last byte of the check also changes, from 0x50 to 0x34,
// because the check now sits three bytes earlier and continues differently; moving the groups
// without changing that byte would not be the same edit.
constexpr EditRow kMirrorsCrash[] = {
    {0x7271CB, 7, {0x83, 0xC4, 0x04, 0x85, 0xC0, 0x74, 0x50}, {0x85, 0xC0, 0x74, 0x34, 0x83, 0xC4, 0x04}, false}};
// This edit has its own replacement bytes rather than the `nops` flag because the audio thread
// must still receive an answer, namely that the game is focused; blanking the five bytes would
// remove the question without supplying one. The new code needs three bytes, and the two trailing
// 0x90 bytes pad it to the length it replaces, 0x4F15E1 to 0x4F15E5. Only this one place is
// changed, so the audio thread goes on with its normal playing path, which is why music and speech
// continue in the background.
constexpr EditRow kBgAudioDeadlock[] = {
    {0x4F15E1, 5, {0xE8, 0x7A, 0x4A, 0x25, 0x00}, {0x33, 0xC0, 0x40, 0x90, 0x90}, false}};
// With the `nops` flag set the replacement list stays empty and the length alone decides how much
// is blanked, here 0x748A8D to 0x748A92. It must cover all six bytes: with a length of 5, the last
// byte would remain and be run as the start of some other instruction. The same applies to the
// other `nops` edits, so length and expected bytes have to be changed together.
constexpr EditRow kNoForegroundPause[] = {{0x748A8D, 6, {0x0F, 0x84, 0x20, 0x03, 0x00, 0x00}, {}, true}};
// Three separate places hold the same three bytes, so the bytes alone do not tell one from
// another; the address does. The edits cover 0x58E210 to 0x58E212, 0x58EAB7 to 0x58EAB9 and
// 0x58EAE1 to 0x58EAE3, and do not overlap, so no edit changes bytes that another one expects to
// find. They belong to a single catalogue row and are therefore switched as one fix.
constexpr EditRow kWeaponZwrite[] = {
    {0x58E210, 3, {0xFF, 0x51, 0x20}, {}, true},
    {0x58EAB7, 3, {0xFF, 0x51, 0x20}, {}, true},
    {0x58EAE1, 3, {0xFF, 0x51, 0x20}, {}, true},
};
// Each edit swaps a single byte, 1 for 8, matching the row's promise of up to 8 lights per vehicle
// instead of one. The byte is a value inside existing code, so its length and everything around it
// stay the same. The limit is held in three places, the first two only 9 bytes apart and the third
// 1166 bytes after the second. A different limit has to be entered in all three replacements, or
// parts of the code would work with different counts.
constexpr EditRow kVehicleLights[] = {
    {0x5D9A88, 1, {0x01}, {0x08}, false},
    {0x5D9A91, 1, {0x01}, {0x08}, false},
    {0x5D9F1F, 1, {0x01}, {0x08}, false},
};
// The second edit rewrites the middle of the instruction the first one
// starts: both must land under one freeze.
constexpr EditRow kMuzzleflash[] = {
    {0x61ECDC, 6, {0x83, 0xBC, 0x32, 0xA4, 0x05, 0x00}, {}, true},
    {0x61ECE2, 3, {0x00, 0x01, 0x75}, {0x84, 0xC0, 0x74}, false},
};
// One fix made of both kinds of edit: the first two carry their replacement bytes, while the last
// is flagged `nops` with length 1 and so becomes a single no-operation byte. The places are close
// together, the second 119 bytes after the first and the third 6 bytes after the second, yet none
// overlap, so each one's expected bytes still hold after the others are written. Treat the three
// as a unit, since a change to one alone leaves the routine partly in its old form. SA:MP's own
// frame limits are not touched here; the samp_fps_unlock row handles those through a hook.
constexpr EditRow kNoFramedelay[] = {
    {0x53E928, 2, {0xE8, 0x13}, {0xEB, 0x3E}, false},
    {0x53E99F, 1, {0x14}, {0x10}, false},
    {0x53E9A5, 1, {0x5E}, {}, true},
};
// Blanks 0x57DC55 and 0x57DC56 together. Both bytes have to go: with a length of 1, the remaining
// 0x5E would be run as an instruction of its own. The replacement list is empty because the `nops`
// flag makes MakeNops supply the two bytes.
constexpr EditRow kBindableNum5[] = {{0x57DC55, 2, {0x74, 0x5E}, {}, true}};

// clang-format off
constexpr PatchRow kRows[] = {
  // 1
  {"heap_corruption",
   "Pád: poškození haldy",
   "Crash: heap corruption",
   "Odstraní volání, které za hry poškozuje haldu (Tolvane).",
   "Removes a call that corrupts the heap during play (Tolvane).",
   kPatchCrash, true, true, PatchKind::kByteEdit, std::span<const EditRow>(kHeapCorruption)},
  // 2
  {"roadsign_crash",
   "Pád: dopravní cedule",
   "Crash: road signs",
   "Hra nekontroluje, jestli se povedlo vytvořit atomic nápisu na ceduli, a při neúspěšné RenderWare alokaci spadne při stavbě render listu (0x53388E). Přeskočí vykreslování nápisů na cedulích - cedule zůstanou, jen bez textu.",
   "The game never checks whether the road-sign lettering atomic was created and crashes building the render list when a RenderWare allocation fails (0x53388E). Skips road-sign lettering - the signs stay, just without text.",
   kPatchCrash, true, true, PatchKind::kByteEdit, std::span<const EditRow>(kRoadsignCrash)},
  // 3
  {"mirrors_crash",
   "Pád: zrcadla",
   "Crash: mirrors",
   "Opraví pád při vykreslování zrcadel (kontrola ukazatele před add esp).",
   "Fixes the mirror-rendering crash (checks the pointer before add esp).",
   kPatchCrash, false, true, PatchKind::kByteEdit, std::span<const EditRow>(kMirrorsCrash)},
  // 4
  {"radar_camtarget_crash",
   "Pád: radar po zmizení vozidla",
   "Crash: radar when the vehicle disappears",
   "Hra při kreslení radaru sáhne na entitu, na kterou míří kamera, aniž by ověřila, že ještě existuje (0x0058370A). Kamera míří na vozidlo, ve kterém sedíš - když ho skript zničí nebo tě z něj teleportuje, hra spadne, typicky v cíli závodu nebo při warpu. Oprava ten jeden snímek přeskočí; radar se o něj nepootočí, jinak se nemění nic.",
   "While drawing the radar the game dereferences the entity the camera is aimed at without checking it still exists (0x0058370A). The camera aims at the vehicle you are sitting in - when a script destroys it or teleports you out, the game crashes, typically at a race finish or on a warp. The fix skips that one frame; the radar just does not turn for it, nothing else changes.",
   kPatchCrash, true, true, PatchKind::kHook, std::span<const EditRow>()},
  // 5
  {"colshadow_stale_crash",
   "Pád: zastaralý stín kolizního modelu",
   "Crash: stale collision shadow mesh",
   "Hra si při zapsání objektu do seznamu stínů zapamatuje počet trojúhelníků jeho kolizního stínu a každý snímek ověřuje už jen ten - ne ukazatele, po kterých vzápětí leze. Když se kolize objektu mezitím uvolní ze streamingu, ukazatele zmizí, počet zůstane, kontrola projde a hra spadne (0x0040F64C). Oprava ověří i ty ukazatele; objekt v tom snímku prostě nevrhne stín.",
   "When an object is registered for collision shadows the game caches its shadow triangle count and re-checks only that every frame - never the pointers it then walks. If the object's collision is streamed out meanwhile the pointers are cleared but the count is not, the check passes and the game crashes (0x0040F64C). The fix validates those pointers too; the object simply casts no shadow for that frame.",
   kPatchCrash, true, true, PatchKind::kHook, std::span<const EditRow>()},
  // 6
  {"pedskel_hitcol_crash",
   "Pád: kolizní koule z chybějící kostry",
   "Crash: hit spheres from a missing skeleton",
   "Když hra vloží model do ped slotu, staví z jeho kostry dvanáct kolizních koulí - ale nikdy neověří, že ta kostra vůbec existuje. Rekvizita bez kostry v obsazení filmečku (PROLOG1 má dvě - kufry) tak hru položí na 0x007C51A8, uprostřed načítání scény. Oprava ten krok přeskočí; model zůstane bez kolizních koulí, což je přesně stav, se kterým hra sama počítá.",
   "When the game installs a model into a ped slot it builds the twelve hit spheres from that model's skeleton - without ever checking the model has one. A boneless prop in a cutscene cast (PROLOG1 has two - suitcases) therefore kills the game at 0x007C51A8, in the middle of loading the scene. The fix skips that step; the model keeps no hit spheres, which is exactly the state the game itself tests for.",
   kPatchCrash, true, true, PatchKind::kHook, std::span<const EditRow>()},
  // 7
  {"pedtask_nulltask_crash",
   "Pád: postava bez aktivního úkolu",
   "Crash: ped with no active task",
   "Hra se postavy zeptá, co právě dělá, a s odpovědí pracuje, aniž by ověřila, že vůbec nějakou dostala (0x005E5E85). Mezi zrušením jednoho úkolu a přidělením dalšího ale postava snímek nebo dva nedělá nic - typicky když ji skript pošle nastoupit do auta - a hra v tu chvíli spadne. Oprava v takovém případě odpoví \"dělá něco jiného\", což je větev, kterou hra sama běžně používá.",
   "The game asks a ped what it is currently doing and uses the answer without checking it got one (0x005E5E85). Between one task being torn down and the next being installed a ped does nothing for a frame or two - typically when a script sends it to enter a car - and the game dies right there. The fix answers \"busy with something else\" instead, which is a branch the game itself takes all the time.",
   kPatchCrash, true, true, PatchKind::kHook, std::span<const EditRow>()},
  // 8
  {"animblock_missing_crash",
   "Pád: animace, kterou hra nezná",
   "Crash: animation the game does not have",
   "Server může přehrát animaci jménem knihovny, ve které je uložená. Hra si tu knihovnu najde v tabulce a s výsledkem pracuje, aniž by ověřila, že ji vůbec našla (0x0048C3A9) - takže překlep ve skriptu, animace z jiné verze nebo modem přepsaný anim.img shodí klienta. Oprava v takovém případě odpoví \"knihovna není načtená\", což je větev, kterou hra sama běžně používá; animace se prostě nepřehraje.",
   "A server can play an animation by naming the library it lives in. The game looks that library up and uses the answer without checking it found one (0x0048C3A9), so a typo in a script, an animation from another version, or a modded anim.img takes the client down. The fix answers \"not loaded\" instead - the branch the game itself uses for an unusable library - and the animation simply does not play.",
   kPatchCrash, true, true, PatchKind::kHook, std::span<const EditRow>()},
  // 9
  {"envmap_null_raster",
   "Pád: odrazová textura, kterou se nepodařilo vyrobit",
   "Crash: a reflection texture that could not be created",
   "Po každé změně rozlišení nebo resetu grafického zařízení si hra znovu vyrábí textury pro odrazy. Jestli se některá vyrobit nepodaří, hra si uloží prázdný odkaz a hned ho použije (0x00705D48) - a spadne. Oprava v takovém případě celý ten krok přeskočí; odrazy se ten snímek nevykreslí a při dalším povedeném resetu naběhnou zpátky. Je to stejná větev, jakou hra sama používá, když jí ten objekt chybí celý.",
   "After every resolution change or graphics-device reset the game rebuilds its reflection textures. If one cannot be created, the game stores the empty result and immediately uses it (0x00705D48), and crashes. The fix skips that step instead; reflections do not draw for that frame and come back on the next successful reset. It is the same branch the game itself uses when the object is missing entirely.",
   kPatchCrash, true, true, PatchKind::kHook, std::span<const EditRow>()},
  // 10
  {"pedanim_noclump_crash",
   "Pád: postava, která ještě nemá tělo",
   "Crash: a ped that has no body yet",
   "Když se ztratí grafické zařízení (typicky alt-tab z výhradního celoobrazovkového režimu), hra si vyrobí nové a znovu staví svět. V tu chvíli existují postavy, které ještě tělo nemají - a server na ně pustí animaci. Hra to nijak neověří a spadne (0x004D463C). Oprava takovou animaci přeskočí; postava dostane tělo o pár snímků později a hraje se dál.",
   "When the graphics device is lost - typically alt-tabbing out of exclusive fullscreen - the game creates a new one and rebuilds the world. During that window peds exist with no body yet, and the server plays an animation on one. The game does not check and crashes (0x004D463C). The fix skips that animation; the ped gets its body a few frames later and play continues.",
   kPatchCrash, true, true, PatchKind::kHook, std::span<const EditRow>()},
  // 11
  {"animassoc_noclump_crash",
   "Pád: rušení animací u postavy bez těla",
   "Crash: clearing animations on a ped that has no body",
   "Stejná situace jako u opravy výš - postava, která ještě nemá tělo - jen se k ní hra dostane jinudy: chce jí zrušit rozehrané animace a sáhne přitom do těla, které neexistuje (0x004D6C0A). Bez těla není co rušit, takže oprava ten krok přeskočí; je to táž větev, kterou funkce sama používá, když žádné animace nejsou.",
   "The same situation as the fix above - a ped with no body yet - reached from a different direction: the game wants to clear its running animations and reaches into a body that is not there (0x004D6C0A). With no body there is nothing to clear, so the fix skips that step - the same branch the function itself takes when there are no animations.",
   kPatchCrash, true, true, PatchKind::kHook, std::span<const EditRow>()},
  // 12
  {"pednobody_crash",
   "Pád: postava, které se nepodařilo vyrobit tělo",
   "Crash: a ped whose body could not be created",
   "Když se postavě nepodaří vyrobit tělo, hra to mlčky přejde a nechá ji bez něj - a pak na ní pracuje dál. Padá to potom na desítkách různých míst, pokaždé na jiném, takže hlídat jednotlivé pády nemá konce. Oprava sáhne na to jediné místo, kde ta vadná postava vzniká: když tělo nevzniklo, vyžádá si model a zkusí to ještě jednou. Když ani to nepomůže, postava tělo prostě nedostane a chytí to ostatní opravy - ale hra nespadne.",
   "When a ped's body cannot be created the game quietly carries on without one, and then keeps working with it. That crashes later in dozens of different places, a different one each time, so guarding the crashes has no end. This fix goes to the one place where the broken ped is made: if the body did not appear, it requests the model and tries once more. If that still fails the ped simply has no body and the other fixes catch it - but the game does not die.",
   kPatchCrash, true, true, PatchKind::kHook, std::span<const EditRow>()},
  // 13
  {"vehicle_noclump_alpha",
   "Pád: průhlednost vozidla bez modelu",
   "Crash: fading a vehicle without a model",
   "Přeskočí změnu průhlednosti, pokud vozidlo právě nemá RenderWare objekt. Brání pádu na 0x00732B2A; po obnovení modelu pokračuje běžná funkce hry.",
   "Skips the fade update while a vehicle has no RenderWare object. Prevents the crash at 0x00732B2A; normal processing resumes when the model returns.",
   kPatchCrash, true, true, PatchKind::kHook, std::span<const EditRow>()},
  // 14
  {"texfind_nulldict_crash",
   "Pád: hledání textury v prázdném slovníku",
   "Crash: looking a texture up in an empty dictionary",
   "Když hra skládá CJ z kusů oblečení a nedostane texturový slovník, sáhne do něj i tak a spadne (0x007F39FB). Je to první článek řetězu - když se to přejde, postava zůstane bez těla a hra umře až o několik sekund později někde jinde. Oprava odpoví \"textura nenalezena\", což je běžná odpověď téhle funkce, kterou všichni její volající umí.",
   "When the game assembles CJ out of clothing pieces and is handed no texture dictionary, it reaches into it anyway and crashes (0x007F39FB). This is the first link in the chain - if it is stepped over, the ped is left with no body and the game dies seconds later somewhere else entirely. The fix answers \"texture not found\", which is this function's ordinary answer and every caller already handles it.",
   kPatchCrash, true, true, PatchKind::kHook, std::span<const EditRow>()},
  // 15
  {"clothes_badtxdslot_crash",
   "Pád: nevyrobený kus oblečení se použije jako index",
   "Crash: a clothing piece that was never built is used as an index",
   "Když hra skládá CJovo oblečení a některý kus se nepodaří vyrobit, oznámí to hodnotou ‚nic‘ - jenže ta část, která výsledek přebírá, ji nezkontroluje a použije ji jako pozici v tabulce textur. Sáhne tím mimo tabulku a hra spadne (0x007F39FB). Oprava ten případ rozpozná a bere ho jako „žádná textura“. Chybějící kus oblečení tím nevznikne, ale hra běží dál.",
   "When the game assembles CJ's clothes and one piece cannot be built, it reports that with a \"nothing\" value - but the code receiving the result never checks it and uses it as a position in the texture table. That reads outside the table and the game crashes (0x007F39FB). The fix recognises the case and treats it as \"no texture\". The missing piece still will not appear, but the game keeps running.",
   kPatchCrash, true, true, PatchKind::kHook, std::span<const EditRow>()},
  // 16
  {"clothes_build_giveup",
   "Pád: CJovo oblečení není z čeho složit",
   "Crash: CJ's clothes cannot be assembled from anything",
   "Když hra nenajde textury, ze kterých skládá CJovo oblečení - třeba proto, že je přepisuje nějaký mod - pokračuje ve skládání dál s prázdnýma rukama a spadne. Hlídat jednotlivá místa nemá smysl, protože každý další krok si tu prázdnotu hned přečte. Oprava proto vzdá celý ten kus oblečení - což je stav, se kterým hra sama počítá a který si na dvou místech volí. Chybějící kus nebude vidět, ale hra běží dál.",
   "When the game cannot find the textures it assembles CJ's clothes from - because a mod replaced them, say - it carries on assembling with empty hands and crashes. Guarding the individual spots is pointless because every following step reads that emptiness straight away. So the fix gives up on the whole clothing piece, which is a state the game itself expects and chooses in two of its own branches. The missing piece will not be visible, but the game keeps running.",
   kPatchCrash, true, true, PatchKind::kHook, std::span<const EditRow>()},
  // 17
  {"rwdynvb_nullbuffer_crash",
   "Pád po Alt+Tab: vykreslování se ztraceným zařízením",
   "Crash after Alt+Tab: drawing with a lost device",
   "V exkluzivním fullscreenu se při Alt+Tab ztratí grafické zařízení. Hra se SA:MP a některými mody přesto kreslí dál a RenderWare si při tom po nepostačeném vertex bufferu nechá v seznamu prázdný záznam, na kterém hned příště spadne (0x007F5A3A). Oprava při ztraceném zařízení buffer vůbec nevytváří a prázdné záznamy ze seznamu vyřazuje. Skutečné řešení je borderless_fullscreen=1, kde se zařízení neztrácí vůbec.",
   "In exclusive fullscreen the graphics device is lost on Alt+Tab. With SA:MP and some mods the game keeps drawing anyway, and RenderWare leaves an empty entry in its vertex-buffer list after a failed allocation, then crashes on it the very next time (0x007F5A3A). The fix refuses to create buffers while the device is lost and drops the empty entries from the list. The real cure is borderless_fullscreen=1, where the device is never lost in the first place.",
   kPatchCrash, true, true, PatchKind::kHook, std::span<const EditRow>()},
  // 18
  {"texread_nulllock_crash",
   "Pád: textura se čte do prázdna po ztrátě zařízení",
   "Crash: texture pixels read into nothing after the device is lost",
   "Když se grafické zařízení ztratí (Alt+Tab v exkluzivním fullscreenu), hra se zotaví až při kreslení dalšího snímku. Jenže ještě před ním streamer převádí načtené textury a zámek na jejich paměť selže - hra to nekontroluje a zapíše pixely na nulu (0x007ECABB). Oprava je v tu chvíli přečte do koše; textura zůstane černá, dokud se nenačte znovu, ale hra běží dál. V borderless okně se zařízení neztrácí vůbec.",
   "When the graphics device is lost (Alt+Tab in exclusive fullscreen) the game only recovers when it draws the next frame. Before that, the streamer converts loaded textures and locking their memory fails - the game does not check and writes the pixels to address zero (0x007ECABB). The fix reads them into the void instead; the texture stays black until it is reloaded, but the game keeps running. In a borderless window the device is never lost at all.",
   kPatchCrash, true, true, PatchKind::kHook, std::span<const EditRow>()},
  // 19
  {"cutscene_txd_parent",
   "Vozidla: chybějící textury z rodičovské TXD",
   "Vehicles: textures missing from a parent TXD",
   "Hra načítá DFF vozidel s vlastním vyhledáváním textur, které - na rozdíl od standardního - neprochází rodičovské texturové slovníky. data\\txdcut.ide přitom takové rodiče definuje (cstaxi92 -> taxi, cscopcarla92 -> copcarla). Když ani vozidlové vyhledávání nic nenajde, oprava dohledá texturu po rodičích. POZOR: navzdory jménu se to filmečků NETÝKÁ - jejich modely jdou do ped slotů a tuhle větev hry vůbec nepotkají. Proto je volba defaultně vypnutá.",
   "The game reads VEHICLE DFFs with a texture lookup of their own which, unlike the stock one, never walks a texture dictionary's PARENT chain - while data\\txdcut.ide defines exactly such parents (cstaxi92 -> taxi, cscopcarla92 -> copcarla). When the vehicle lookup finds nothing, this searches the parent chain. NOTE: despite the name this does NOT affect cutscenes - cutscene models load into ped slots and never reach that branch of the game. Off by default for that reason.",
   kPatchVisual, false, true, PatchKind::kHook, std::span<const EditRow>()},
  // 20
  {"bg_audio_deadlock",
   "Zamrznutí po přepnutí z hry (alt-tab)",
   "Alt-tab freeze (DirectSound deadlock)",
   "Po přepnutí do jiného okna hra občas úplně zamrzne a už se nerozjede - běží jen zvuk, který se dokola opakuje. Hlavní vlákno hry uvázne na globálním zámku DirectSoundu, protože zvukové vlákno hry si právě v tu chvíli sahá na tytéž buffery, aby stream uspalo. Oprava zvukovému vláknu namluví, že hra je pořád aktivní, takže dělá to samé co při běžném hraní a k té srážce nedojde. Cena: hudba a namluvené hlášky hrají dál i na pozadí.",
   "After switching to another window the game sometimes freezes completely and never comes back - only the sound keeps looping. The game's main thread is stuck forever on DirectSound's process-global mutex, because the game's audio-stream thread reaches for the same buffers at that exact moment to put the streams to sleep. This tells the audio thread the game is still focused, so it keeps doing what it does during normal play and the collision never happens. Cost: music and speech keep playing while the game is in the background.",
   kPatchCrash, true, true, PatchKind::kByteEdit, std::span<const EditRow>(kBgAudioDeadlock)},
  // 21
  {"no_foreground_pause",
   "Vykreslovat i na pozadí",
   "Keep rendering in background",
   "GTA přestane vykreslovat, jakmile si myslí, že není aktivní okno - jen spí ve smyčce. Když jiná aplikace (často herní panel Xboxu) převezme popředí a nevrátí ho, hra zůstane černá i po přepnutí zpět. Tato oprava nechá hru kreslit dál. Pozor: hra pak vytěžuje grafiku i na pozadí.",
   "GTA stops rendering as soon as it thinks it is not the active window - it just sleeps in a loop. If another app (often the Xbox Game Bar) takes the foreground and never returns it, the screen stays black even after switching back. This makes the game keep drawing. Note: it then uses the GPU in the background too.",
   kPatchGameplay, false, true, PatchKind::kByteEdit, std::span<const EditRow>(kNoForegroundPause)},
  // 22
  {"weapon_zwrite",
   "Zaměřovač: Z-write render fix",
   "Crosshair Z-write render fix",
   "Zaměřovač/ikony zbraní nechávaly špatně rwZWRITEENABLE a kazily další vykreslení (Tolvane).",
   "Crosshair/weapon icons left rwZWRITEENABLE wrong, corrupting later draws (Tolvane).",
   kPatchVisual, true, true, PatchKind::kByteEdit, std::span<const EditRow>(kWeaponZwrite)},
  // 23
  {"vehicle_lights",
   "Všechna světla dopadají na vozidla",
   "All light sources cast on vehicles",
   "Na vozidlo se vyhodnocuje až 8 světel místo jednoho (Tolvane).",
   "Up to 8 light sources are evaluated per vehicle instead of one (Tolvane).",
   kPatchVisual, false, true, PatchKind::kByteEdit, std::span<const EditRow>(kVehicleLights)},
  // 24
  {"muzzleflash",
   "Záblesk hlavně u poslední rány",
   "Muzzle flash on last bullet",
   "Opraví chybějící záblesk hlavně u poslední rány v zásobníku (Tolvane).",
   "Fixes the missing muzzle flash on the last round in a clip (Tolvane).",
   kPatchVisual, false, true, PatchKind::kByteEdit, std::span<const EditRow>(kMuzzleflash)},
  // 25
  {"no_framedelay",
   "Bez frame-delay (vyšší FPS)",
   "No frame delay (higher FPS)",
   "Odstraní interní zpoždění hlavní smyčky hry -> plynulejší obraz / vyšší FPS (Tolvane). Pod SA:MP experimentální - když by desyncovalo, vypni.",
   "Removes the game main-loop's internal delay -> smoother / higher FPS (Tolvane). Experimental under SA:MP - turn off if it desyncs.",
   kPatchGameplay, false, true, PatchKind::kByteEdit, std::span<const EditRow>(kNoFramedelay)},
  // 26
  {"samp_fps_unlock",
   "Odemknout FPS i v SA:MP",
   "Unlock FPS in SA:MP too",
   "Odstraní strop, který si SA:MP drží SÁM a který patch 'Bez frame-delay' nesundá: natvrdo zadrátovaných 10 ms na snímek (~90 FPS) a druhý na 21 ms (~45 FPS). POZOR: fyzika GTA:SA závisí na snímkové frekvenci - při stovkách FPS auto skoro nezrychluje, jako by samo brzdilo. Proto si strop nastav: Options > Display Setup > Frame Limiter ON a strop nastav sliderem níž. Ten nabízí jen hodnoty, které SA:MP umí doopravdy vyrobit - jeho limiter počítá celé milisekundy na snímek, takže 144 ani 60 mezi nimi nejsou (nejblíž je 142, resp. 62/58). /fpslimit ve hře zůstává funkční, jen si tam napsané číslo hra po svém zaokrouhlí.",
   "Removes the ceiling SA:MP holds of its OWN, which the 'No frame delay' patch does not touch: a hardcoded 10 ms per frame (~90 FPS) and a second one at 21 ms (~45 FPS). NOTE: GTA:SA's physics is frame-rate dependent - at several hundred FPS a car barely accelerates and feels like it brakes by itself. So pick a cap: Options > Display Setup > Frame Limiter ON, then set the cap on the slider below. It offers only the values SA:MP can genuinely produce - its limiter budgets whole milliseconds per frame, so 144 and 60 are not among them (142, and 62/58, are the neighbours). /fpslimit still works in game; the game just rounds whatever you type there its own way.",
   kPatchGameplay, false, true, PatchKind::kHook, std::span<const EditRow>()},
  // 27
  {"bindable_num5",
   "Klávesa NUM5 lze namapovat",
   "Bindable NUM5 key",
   "Umožní namapovat klávesu NUM5, kterou hra jinak blokuje (Tolvane).",
   "Lets you bind the NUM5 key the game otherwise blocks (Tolvane).",
   kPatchGameplay, false, true, PatchKind::kByteEdit, std::span<const EditRow>(kBindableNum5)},
  // 28
  {"sprint_interior",
   "Sprint bug v interiérech",
   "Sprint bug in interiors",
   "Přerušovaný sprint na některých podlahách. (Zatím neověřeno pro 1.0 US.)",
   "Broken sprinting on some floors. (Not yet verified for 1.0 US.)",
   kPatchGameplay, false, false, PatchKind::kNone, std::span<const EditRow>()},
  // 29
  {"keyboard_latency",
   "Vstup klávesnice: latence",
   "Keyboard input latency",
   "Odstraní 1 snímek vstupní latence (vyžaduje detour - připravuje se).",
   "Removes 1 frame of input latency (needs a detour - planned).",
   kPatchGameplay, false, false, PatchKind::kNone, std::span<const EditRow>()},
};
// clang-format on

static_assert(std::size(kRows) == kPatchRowCount);

}  // namespace

// Hands out a view of the constant table, so nothing is copied and the rows, their texts and their
// edit lists stay valid for the life of the process. The 29 rows split into 10 byte edits, 17
// hooks and 2 of kind kNone. Hook rows carry an empty edit list, since their work is done by the
// slot with the same id in HookSlots; a new hook row therefore needs a slot there, in the same
// relative position. Adding or removing a row also means changing kPatchRowCount, or the
// static_assert above stops the build.
std::span<const PatchRow> PatchRows() { return kRows; }

}  // namespace qv::fixes
