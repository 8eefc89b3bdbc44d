// Reading TXD and DFF files: each file is read once, checked, and the checked
// bytes are what the game's reader parses, through a memory stream.
#include <cstdint>
#include <vector>

#include "assets/rw/game_addresses.h"
#include "assets/rw/rw_layer.h"
#include "assets/rw/rw_validate.h"
#include "core/log/log.h"
#include "game/game_access.h"
#include "game/game_blocks.h"
#include "platform/fault_guard.h"
#include "platform/file_system.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"
#include "platform/rate_limit.h"

namespace qv::assets::rw {

namespace A = GameAddresses;
namespace R = routines;
using qv::core::kLogDbg;
using qv::core::kLogErr;
using qv::core::kLogWrn;
using qv::core::LogF;
using qv::gta::ReadGame;
using qv::platform::Mem;
using qv::platform::RunGuarded;

namespace {
// One limiter serves both the size refusals and the content refusals, so the two messages draw on
// the same allowance.
qv::platform::RateLimiter g_refusals{5, 50};

// Passing a null pointer to %s is undefined, so log lines show "?" for a missing name.
const char* Shown(const char* s) { return s ? s : "?"; }
}  // namespace

// The block is allocated once but zeroed on every call, so collision left by an earlier read
// cannot be taken for this one's. Returns 0 when the allocation fails.
uint32_t RwLayer::ScratchModelInfo() {
  if (scratch_ == 0) scratch_ = qv::gta::GameBlocks().Allocate(A::kScratchModelInfoSize);
  if (scratch_ != 0) {
    static const uint8_t kZero[A::kScratchModelInfoSize] = {};
    Mem().Write(scratch_, kZero, sizeof kZero);
  }
  return scratch_;
}

// The stream reads straight from the caller's bytes, so these and the block must stay alive and
// unchanged until the caller closes the stream. On 0 there is nothing to close.
uint32_t RwLayer::OpenChecked(const char* path, uint32_t chunkType, std::vector<uint8_t>& bytes,
                              R::RwMemoryBlock& block, bool* found) {
  *found = false;
  if (path == nullptr || *path == '\0') return 0;
  // The minimum of 1 makes an empty file a BadSize, reported together with files over the limit.
  const auto read = qv::platform::Os().Files().ReadAll(path, 1, kMaxRwFileBytes, bytes);
  if (read == qv::platform::BoundedRead::BadSize) {
    if (g_refusals.ShouldLog()) LogF(kLogWrn, "RW: refused '%s' - empty or larger than 128 MiB", path);
    return 0;
  }
  if (read != qv::platform::BoundedRead::Ok) return 0;
  return OpenCheckedBytes(path, chunkType, bytes, block, found);
}

uint32_t RwLayer::OpenCheckedBytes(const char* path, uint32_t chunkType, const std::vector<uint8_t>& bytes,
                                   routines::RwMemoryBlock& block, bool* found) {
  *found = false;
  // Repeated here because ReadDffBytes comes in without passing through ReadAll's limits.
  if (bytes.empty() || bytes.size() > kMaxRwFileBytes) return 0;
  // The chunk tree is checked before a stream is opened, so the game's reader never starts on a
  // file that was refused.
  const RwCheckResult check = ValidateRwChunks(bytes.data(), bytes.size(), chunkType);
  if (check.status == RwCheck::kNoTopChunk) return 0;  // as the reader finding no chunk: quietly nothing
  if (!check.ok()) {
    if (g_refusals.ShouldLog())
      LogF(kLogWrn, "RW: refused '%s' - %s (%s) at byte %llu", Shown(path), RwCheckName(check.status), check.rule,
           static_cast<unsigned long long>(check.offset));
    return 0;
  }
  // The size fits 32 bits because anything above kMaxRwFileBytes has already been turned away.
  block = {bytes.data(), static_cast<uint32_t>(bytes.size())};
  uint32_t stream = 0;
  int32_t has = 0;
  const R::RwMemoryBlock* data = &block;
  if (!RunGuarded([&] { stream = R::kRwStreamOpen(A::kStreamMemory, A::kStreamRead, data); })) stream = 0;
  if (stream == 0) return 0;
  // Besides testing for the chunk, this leaves the stream just past its header, which is where the
  // RenderWare read routines expect to start.
  if (!RunGuarded([&] { has = R::kRwStreamFindChunk(stream, chunkType, nullptr, nullptr); })) has = 0;
  if (has == 0) {
    // Callers get 0 and so have no handle to close; the stream has to be closed here.
    RunGuarded([&] { R::kRwStreamClose(stream, nullptr); });
    return 0;
  }
  *found = true;
  return stream;
}

uint32_t RwLayer::ReadTXD(const char* path) {
  std::vector<uint8_t> bytes;
  R::RwMemoryBlock block{};
  bool found = false;
  const uint32_t stream = OpenChecked(path, A::kChunkTexDictionary, bytes, block, &found);
  if (stream == 0) return 0;
  uint32_t dict = 0;
  if (!RunGuarded([&] { dict = R::kRwTexDictionaryStreamRead(stream); })) {
    dict = 0;
    LogF(kLogErr, "RW: ReadTXD FAULTED inside RenderWare - rejecting asset '%s' (malformed or unsupported TXD)",
         Shown(path));
  }
  // Runs after a faulted read as well, and while the local bytes behind the stream still exist.
  RunGuarded([&] { R::kRwStreamClose(stream, nullptr); });
  return dict;
}

// Expects a stream already placed at a clump's body and leaves closing it to the caller. Returns
// the clump, or 0 if the read failed or faulted.
uint32_t RwLayer::ReadDFF(uint32_t stream, const char* assetName, int32_t modelId, bool vehicle) {
  const uint32_t info = modelId >= 0 ? ModelInfo(static_cast<uint32_t>(modelId)) : 0;
  // Collision embedded in the DFF goes to the model info when there is one. Without one it goes to
  // the scratch block, so it cannot land in a real model.
  const uint32_t receiver = info != 0 ? info : ScratchModelInfo();

  uint32_t oldCol = 0, oldTris = 0;
  // The collision from before the read is noted so that it can be compared afterwards. A fault
  // clears both values, so no half-read state is used.
  if (info != 0 && !RunGuarded([&] {
        oldCol = ReadGame<uint32_t>(info + A::kInfoColModel);
        const uint32_t data = oldCol ? ReadGame<uint32_t>(oldCol + A::kColData) : 0;
        oldTris = data ? ReadGame<uint16_t>(data + A::kColDataTriangleCount) : 0;
      })) {
    oldCol = 0;
    oldTris = 0;
  }

  // Set before the read because embedded collision is delivered while the clump is being parsed.
  RunGuarded([&] { R::kSetCollisionReceiver(receiver); });
  uint32_t oldCallback = 0;
  bool callbackSaved = false;
  if (vehicle) {
    callbackSaved = RunGuarded([&] { oldCallback = R::kGetTextureFindCallback(); });
    // The vehicle dictionary search is switched on only if the old callback was saved; otherwise
    // there would be nothing to restore afterwards.
    if (callbackSaved) RunGuarded([&] { R::kSearchVehicleDictionary(0, 0); });
  }

  uint32_t clump = 0;
  if (!RunGuarded([&] { clump = R::kRpClumpStreamRead(stream); })) {
    clump = 0;
    LogF(kLogErr, "RW: ReadDFF FAULTED inside RenderWare - rejecting asset '%s' (malformed or unsupported DFF)",
         Shown(assetName));
  }

  // Undone on every path, a faulted read included.
  RunGuarded([&] { R::kSetCollisionReceiver(0); });
  if (callbackSaved) RunGuarded([&] { R::kSetTextureFindCallback(oldCallback); });

  if (info != 0 && clump != 0) {
    bool empty = false;
    uint32_t newTris = 0, array = 0;
    RunGuarded([&] {
      const uint32_t col = ReadGame<uint32_t>(info + A::kInfoColModel);
      // An unchanged pointer means the read replaced no collision, so there is nothing to warn
      // about. With a new pointer, going from 120 triangles to 0 sets empty, and so does a count
      // without an array.
      if (col == 0 || col == oldCol) return;
      const uint32_t data = ReadGame<uint32_t>(col + A::kColData);
      newTris = data ? ReadGame<uint16_t>(data + A::kColDataTriangleCount) : 0;
      array = data ? ReadGame<uint32_t>(data + A::kColDataTriangles) : 0;
      empty = newTris == 0 || array == 0;
    });
    if (empty)
      LogF(kLogWrn,
           "RenderWare: model %d - the DFF's EMBEDDED COLLISION has NO triangles (%u before -> %u after, array %08X). "
           "It replaced the stock collision anyway, so nothing can hit this vehicle and its body has no contact "
           "geometry. Fix the asset: re-export it with real collision, or strip the embedded COL so the stock one is "
           "kept.",
           modelId, oldTris, newTris, array);
  }
  // The scratch block was zeroed just before the read, so a collision pointer in it can only have
  // come from this DFF.
  if (info == 0 && receiver != 0 && Mem().ReadOr<uint32_t>(receiver + A::kInfoColModel, 0) != 0)
    LogF(kLogDbg, "RW: DFF carried embedded collision - kept out of the game (read had no model slot)");
  return clump;
}

uint32_t RwLayer::ReadDffFile(const char* path, int32_t modelId, bool vehicle) {
  std::vector<uint8_t> bytes;
  R::RwMemoryBlock block{};
  bool found = false;
  const uint32_t stream = OpenChecked(path, A::kChunkClump, bytes, block, &found);
  if (stream == 0) return 0;
  const uint32_t clump = ReadDFF(stream, path, modelId, vehicle);
  // Closed before bytes goes out of scope, since the stream still refers to them.
  RunGuarded([&] { R::kRwStreamClose(stream, nullptr); });
  return clump;
}

// For a DFF already in memory. The name is used only in log lines, and the caller must leave the
// bytes unchanged until this returns.
uint32_t RwLayer::ReadDffBytes(const std::vector<uint8_t>& bytes, const char* name, int32_t modelId, bool vehicle) {
  R::RwMemoryBlock block{};
  bool found = false;
  const uint32_t stream = OpenCheckedBytes(name, A::kChunkClump, bytes, block, &found);
  if (stream == 0) return 0;
  const uint32_t clump = ReadDFF(stream, name, modelId, vehicle);
  RunGuarded([&] { R::kRwStreamClose(stream, nullptr); });
  return clump;
}

}  // namespace qv::assets::rw
