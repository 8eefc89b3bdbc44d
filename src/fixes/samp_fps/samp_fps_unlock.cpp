/*
 * Finds SA:MP's frame limiters in the mapped samp.dll by their bytes, patches them in place and
 * keeps each site's old bytes so they can be put back. SetSampImage has to supply base and size
 * before Install can do anything. Install also derives the address of SA:MP's limit setter from
 * the range check it has just matched, and Tick stays idle until that address and the settings
 * variable are known. From then on Tick sets the remembered limit once and afterwards saves
 * changes to the config. The addresses and the installed flag are atomics; the patch records and
 * the tick state are plain members without a lock.
 */
#include "fixes/samp_fps/samp_fps_unlock.h"

#include <cstring>
#include <string>

#include "core/log/log.h"
#include "core/settings/config.h"
#include "fixes/samp_image/samp_image.h"
#include "platform/frozen_write.h"
#include "platform/game_call.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"
#include "platform/signature.h"

namespace qv::fixes {
namespace {

// The name only goes into log lines. The bytes run up to the opcode of the indirect call and stop
// before its address operand.
struct SleepPattern {
  const char* name;
  uint8_t bytes[15];
};

// cmp esi,N; jge skip; mov reg,ms; sub reg,esi; push reg; call [Sleep]. The
// jge (at +3) becomes jmp; its displacement (+4) differs between builds.
constexpr SleepPattern kSleeps[2] = {
    {"the 10 ms floor (~90 FPS, Frame Limiter OFF)",
     {0x83, 0xFE, 0x0B, 0x7D, 0x00, 0xBA, 0x0A, 0x00, 0x00, 0x00, 0x2B, 0xD6, 0x52, 0xFF, 0x15}},
    {"the 21 ms floor (~45 FPS)",
     {0x83, 0xFE, 0x16, 0x7D, 0x00, 0xB9, 0x15, 0x00, 0x00, 0x00, 0x2B, 0xCE, 0x51, 0xFF, 0x15}},
};
// The ? covers the jump displacement, so the 0x00 at that index in the pattern is never compared.
// Masked takes the pattern length from this string, so it must stay as long as the byte array.
constexpr const char* kSleepMask = "xxxx?xxxxxxxxxx";
constexpr uint32_t kSleepJumpOffset = 3;
// Both opcodes start a two-byte jump with an 8-bit displacement, so changing the first byte alone
// keeps the original target. With esi at 4, the first site would sleep 10 - 4 = 6 ms; with jmp it
// goes straight to the skip target.
constexpr uint8_t kJge = 0x7D;
constexpr uint8_t kJmp = 0xEB;

// cmp esi,20; jb bad; cmp esi,90; ja bad: the second compare and its jump go.
constexpr uint8_t kRangeCheck[9] = {0x83, 0xFE, 0x14, 0x72, 0x00, 0x83, 0xFE, 0x5A, 0x77};
constexpr const char* kRangeMask = "xxxx?xxxx";
constexpr uint32_t kRangeCeilingOffset = 5;
// Three bytes of cmp plus two of ja, at +5 to +9. The last one is the ja's displacement, which
// lies just past the nine-byte pattern.
constexpr uint32_t kRangeCeilingLength = 5;
constexpr uint8_t kNops[5] = {0x90, 0x90, 0x90, 0x90, 0x90};
// After the range check: mov ecx,[settings] at +10 and call setter at +17.
constexpr uint32_t kSettingsLoadOffset = 10;
constexpr uint8_t kMovEcxMem[2] = {0x8B, 0x0D};
constexpr uint32_t kSetterCallOffset = 17;
constexpr uint8_t kCallRel32 = 0xE8;

// SA:MP's setter: thiscall(settings, fps), removes its one stack argument.
using FpsSetterRoutine = platform::GameRoutine<platform::CallConv::kThiscall, void(uint32_t settings, int32_t fps)>;

// Turns a C-style mask into the signature's byte mask: x becomes 1 (must match), any other
// character 0.
platform::Signature Masked(const uint8_t* bytes, const char* mask) {
  const size_t n = std::strlen(mask);
  platform::Signature sig;
  sig.bytes.assign(bytes, bytes + n);
  for (size_t i = 0; i < n; ++i) sig.mask.push_back(mask[i] == 'x' ? 1 : 0);
  return sig;
}

bool WriteSite(uint32_t address, const void* bytes, uint32_t n) {
  return platform::WriteCodeFrozen(address, bytes, n);
}

}  // namespace

SampFpsUnlock& SampFpsUnlock::Instance() {
  static SampFpsUnlock unlock;
  return unlock;
}

void SampFpsUnlock::SetSampImage(uint32_t base, uint32_t size) {
  base_.store(base, std::memory_order_release);
  size_.store(size, std::memory_order_release);
}

// Only an unresolved image makes this fail. A site that is not found or cannot be written is
// passed over, and the install still counts as done, so later calls return at once.
bool SampFpsUnlock::Install() {
  if (installed_.load(std::memory_order_acquire)) return true;
  const uint32_t base = base_.load(std::memory_order_acquire);
  const uint32_t size = size_.load(std::memory_order_acquire);
  if (base == 0 || size == 0) {
    core::LogF(core::kLogWrn, "SampFpsUnlock: samp.dll not resolved yet - skipped");
    return false;
  }
  SampImage image;
  image.Load(base, size);
  platform::GameMemory& mem = platform::Mem();

  int disarmed = 0;
  for (int i = 0; i < 2; ++i) {
    const platform::SigMatch m = FindUniqueInImage(image, Masked(kSleeps[i].bytes, kSleepMask));
    if (!m.found()) {
      core::LogF(core::kLogWrn, "SampFpsUnlock: %s not found or ambiguous - left alone", kSleeps[i].name);
      continue;
    }
    const uint32_t at = static_cast<uint32_t>(m.address) + kSleepJumpOffset;
    uint8_t op = 0;
    // The opcode is read again right before the write, which is why the record can take kJge as
    // the saved byte. The record is filled only after a successful write, since a non-zero address
    // tells Restore that the site is patched.
    if (!mem.ReadValue(at, op) || op != kJge) continue;
    if (!WriteSite(at, &kJmp, 1)) continue;
    sleeps_[i] = Record{at, 1, {kJge}, {kJmp}};
    ++disarmed;
    core::LogF(core::kLogInf, "SampFpsUnlock: disarmed %s at samp.dll+0x%X (jge -> jmp)", kSleeps[i].name,
               static_cast<uint32_t>(m.address) - base);
  }
  if (disarmed == 0)
    core::LogF(core::kLogWrn,
               "SampFpsUnlock: none of SA:MP's own frame-limiter sleeps could be disarmed - the FPS ceiling will stay");

  const platform::SigMatch range = FindUniqueInImage(image, Masked(kRangeCheck, kRangeMask));
  if (!range.found()) {
    core::LogF(core::kLogWrn,
               "SampFpsUnlock: /fpslimit range check not found or ambiguous - left alone (the 90 ceiling stays, the "
               "sleep is still gone)");
    // FindSetter is not reached on this path, because it works from the range match. The setter
    // address stays 0, and Tick then has nothing to do.
    installed_.store(true, std::memory_order_release);
    return true;
  }
  const uint32_t match = static_cast<uint32_t>(range.address);
  // Reads from +10 onward, past the five bytes replaced below, so the patch does not disturb what
  // it checks.
  FindSetter(match, image);

  const uint32_t ceiling = match + kRangeCeilingOffset;
  Record rec{ceiling, kRangeCeilingLength, {}, {}};
  std::memcpy(rec.written, kNops, kRangeCeilingLength);
  // The old bytes must be read before the write: the displacement among them is not known from the
  // pattern. If the read fails, the site is left unpatched. Afterwards a limit of 120 falls
  // through to the setter call, while 19 is still turned away by the first compare.
  if (mem.Read(ceiling, rec.saved, kRangeCeilingLength) && WriteSite(ceiling, kNops, kRangeCeilingLength)) {
    rangeCheck_ = rec;
    core::LogF(core::kLogInf,
               "SampFpsUnlock: lifted SA:MP's 90 FPS /fpslimit ceiling at samp.dll+0x%X (the 20 FPS floor is "
               "untouched)",
               ceiling - base);
  }
  installed_.store(true, std::memory_order_release);
  return true;
}

// The setter and its settings variable are taken only from bytes that prove
// what they are: mov ecx,[imm32] at +10 naming a variable in the image's data,
// call rel32 at +17 landing in its code.
void SampFpsUnlock::FindSetter(uint32_t match, const SampImage& image) {
  platform::GameMemory& mem = platform::Mem();
  uint8_t load[2] = {};
  uint8_t call = 0;
  uint32_t pointer = 0;
  int32_t rel = 0;
  // The chain stops at the first mismatch and leaves the remaining values at 0, so pointer and rel
  // mean something only when shaped is true.
  const bool shaped = mem.Read(match + kSettingsLoadOffset, load, 2) && std::memcmp(load, kMovEcxMem, 2) == 0 &&
                      mem.ReadValue(match + kSetterCallOffset, call) && call == kCallRel32 &&
                      mem.ReadValue(match + kSettingsLoadOffset + 2, pointer) &&
                      mem.ReadValue(match + kSetterCallOffset + 1, rel);
  // A rel32 counts from the end of the five-byte call. Unsigned wrap-around handles backward
  // calls: match 0x1000 with rel -0x100 gives 0x1000 + 17 + 5 - 0x100 = 0xF16.
  const uint32_t setter = match + kSetterCallOffset + 5 + static_cast<uint32_t>(rel);
  const ImageSection* data = image.Find(".data");
  if (!shaped || data == nullptr || !data->Holds(pointer, 4) || !image.InExecutable(setter)) {
    settingsPtrAddress_.store(0, std::memory_order_release);
    setter_.store(0, std::memory_order_release);
    core::LogF(core::kLogWrn,
               "SampFpsUnlock: /fpslimit setter not where the range check says - the remembered limit will not be "
               "restored");
    return;
  }
  // The variable's address is published before the setter, so a thread that sees the setter also
  // sees the variable.
  settingsPtrAddress_.store(pointer, std::memory_order_release);
  setter_.store(setter, std::memory_order_release);
  core::LogF(core::kLogInf,
             "SampFpsUnlock: /fpslimit setter at samp.dll+0x%X, value at settings+0x5D - the limit is remembered "
             "across sessions",
             setter - image.base);
}

// Undoes the patches one site at a time. True means that nothing of ours is left in place, or that
// nothing was installed; after a partial result the installed flag stays set.
bool SampFpsUnlock::Restore() {
  if (!installed_.load(std::memory_order_acquire)) return true;
  bool allBack = true;
  bool foreign = false;
  Record* records[3] = {&sleeps_[0], &sleeps_[1], &rangeCheck_};
  platform::GameMemory& mem = platform::Mem();
  for (Record* r : records) {
    if (r->address == 0) continue;
    // Another module's bytes over ours stay: writing SA:MP's back would undo
    // its patch. The site stays recorded, so a later switch-off retries it.
    uint8_t now[sizeof r->written] = {};
    // Bytes that cannot be read count as foreign too, so nothing is written over an unknown state.
    if (!mem.Read(r->address, now, r->length) || std::memcmp(now, r->written, r->length) != 0) {
      foreign = true;
      core::LogF(core::kLogWrn,
                 "SampFpsUnlock: samp.dll+0x%X was rewritten by another module since - its bytes stay and the unlock "
                 "stays on",
                 r->address - base_.load(std::memory_order_acquire));
      continue;
    }
    // A site that cannot be written back stays recorded too.
    if (WriteSite(r->address, r->saved, r->length))
      *r = Record{};
    else
      allBack = false;
  }
  if (foreign) return false;
  if (!allBack) {
    core::LogF(core::kLogWrn, "SampFpsUnlock: could not write SA:MP's frame limiters back - they stay off for now");
    return false;
  }
  installed_.store(false, std::memory_order_release);
  core::LogF(core::kLogInf, "SampFpsUnlock: SA:MP's own frame limiters restored");
  return true;
}

// Two steps: the stored address names a variable inside samp.dll, and that variable holds the
// object's address. It is read afresh on each call, so 0 can simply mean that the object does not
// exist yet.
uint32_t SampFpsUnlock::GetSettings() {
  const uint32_t at = settingsPtrAddress_.load(std::memory_order_acquire);
  if (at == 0) return 0;
  return platform::Mem().ReadOr<uint32_t>(at, 0);
}

bool SampFpsUnlock::GetFpsLimit(uint32_t settings, int32_t* out) {
  if (settings == 0 || out == nullptr) return false;
  return platform::Mem().ReadValue(settings + kSampSettingsFpsLimitOffset, *out);
}

// Calls the setter directly, so the bounds check in front of SA:MP's own call does not run here.
// Only values of 0 or less are refused; any other range is up to the caller.
bool SampFpsUnlock::SetFpsLimit(int32_t fps) {
  const uint32_t setter = setter_.load(std::memory_order_acquire);
  const uint32_t settings = GetSettings();
  if (settings == 0 || setter == 0 || fps <= 0) return false;
  const FpsSetterRoutine set(setter, "SA:MP /fpslimit setter");
  return set.CallGuarded<void>(nullptr, settings, fps);
}

// Tick will see no change for this value and will not save it to the config.
void SampFpsUnlock::NoteLimitSet(int32_t fps) {
  lastSeenLimit_ = fps;
  restoredOnce_ = true;
}

bool SampFpsUnlock::IsGameFrameLimiterOn() { return platform::Mem().ReadOr<uint8_t>(kGameFrameLimiterAddress, 0) != 0; }

void SampFpsUnlock::EnableGameFrameLimiter() { platform::Mem().WriteValue<uint8_t>(kGameFrameLimiterAddress, 1); }

void SampFpsUnlock::Tick() {
  if (settingsPtrAddress_.load(std::memory_order_acquire) == 0 || setter_.load(std::memory_order_acquire) == 0)
    return;
  const uint32_t now = platform::Os().TickCount();
  // A signed difference: the clock wraps every 49.7 days.
  if (ticked_ && static_cast<int32_t>(now - nextTick_) < 0) return;
  // Lets the very first call through whatever the clock says, since nextTick_ starts at 0 and
  // could otherwise look like a time still ahead.
  ticked_ = true;
  nextTick_ = now + kFpsTickIntervalMs;

  const uint32_t settings = GetSettings();
  int32_t current = 0;
  // Leaves restoredOnce_ untouched, so the restore waits for a later tick when the settings object
  // is not there yet.
  if (settings == 0 || !GetFpsLimit(settings, &current)) return;
  core::Config& config = core::Config::Instance();
  if (!restoredOnce_) {
    // Set before the attempt, so a failed setter call is not repeated. lastSeenLimit_ then takes
    // the limit actually in force, which keeps the next check from saving it over the remembered
    // one.
    restoredOnce_ = true;
    const int remembered = config.GetInt("fps_limit", 0);
    if (remembered > 0 && remembered != current && SetFpsLimit(remembered)) {
      core::LogF(core::kLogInf, "SampFpsUnlock: restored your remembered /fpslimit of %d", remembered);
      current = remembered;
    }
    lastSeenLimit_ = current;
    return;
  }
  // Values below 1 are never saved. If the player goes from 90 to 100, the first check that reads
  // 100 stores it, and later checks stay quiet.
  if (current >= 1 && current != lastSeenLimit_) {
    lastSeenLimit_ = current;
    config.Set("fps_limit", std::to_string(current));
    core::LogF(core::kLogInf, "SampFpsUnlock: remembering /fpslimit %d for next time", current);
  }
}

bool InstallSampFpsUnlock() { return SampFpsUnlock::Instance().Install(); }
bool RestoreSampFpsUnlock() { return SampFpsUnlock::Instance().Restore(); }

}  // namespace qv::fixes
