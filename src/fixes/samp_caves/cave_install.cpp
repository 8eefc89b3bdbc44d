/*
 * Installs a code cave in samp.dll in a fixed order: locate the site, build and seal the cave, and
 * only then divert the site to it. Until that last step nothing jumps to the cave, so a failure
 * can free it and return a result with ok false.
 */
#include "fixes/samp_caves/cave_install.h"

#include <vector>

#include "core/log/log.h"
#include "fixes/samp_image/samp_image.h"
#include "platform/code_memory.h"
#include "platform/code_patch.h"
#include "platform/game_memory.h"

namespace qv::fixes {

CaveResult InstallCave(uint32_t base, uint32_t size, std::span<const uint8_t> signature, const CaveTexts& texts,
                       CaveBlock (*build)(uint32_t cave, uint32_t site)) {
  CaveResult r;
  if (base == 0 || size == 0) return r;
  SampImage image;
  image.Load(base, size);
  const platform::SigMatch match =
      FindUniqueInImage(image, platform::Signature::Exact({signature.begin(), signature.end()}));
  if (!match.found()) {
    core::LogF(core::kLogWrn, "%s", texts.notFound);
    return r;
  }
  const uint32_t site = static_cast<uint32_t>(match.address);

  platform::CodePages& pages = platform::Pages();
  const uint32_t cave = pages.AllocWritable(kCaveBlockSize);
  if (cave == 0) {
    core::LogF(core::kLogErr, "%s", texts.allocFailed);
    return r;
  }
  // The relative displacements depend on the cave's own address, so the block is built after the
  // allocation.
  const CaveBlock block = build(cave, site);
  if (!platform::Mem().Write(cave, block.data(), block.size()) || !platform::SealCode(cave, kCaveBlockSize)) {
    core::LogF(core::kLogErr, "%s", texts.sealFailed);
    pages.Free(cave, kCaveBlockSize);
    return r;
  }

  const SiteBytes jump = BuildSiteJump(site, cave);
  platform::CodePatch patch;
  // The first eleven signature bytes are what the patch expects to find at the site before it
  // writes the jump.
  patch.Add(site, std::vector<uint8_t>(signature.begin(), signature.begin() + kCaveSiteLength),
            std::vector<uint8_t>(jump.begin(), jump.end()));
  if (!patch.Apply().ok()) {
    core::LogF(core::kLogErr, "%s", texts.protectFailed);
    pages.Free(cave, kCaveBlockSize);
    return r;
  }
  core::LogF(core::kLogInf, texts.installed, site - base, cave);
  r = {true, site, cave};
  return r;
}

}  // namespace qv::fixes
