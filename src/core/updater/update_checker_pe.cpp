#include "core/updater/update_checker_pe.h"

#include "platform/pe_image.h"

namespace qv::core {

bool CheckPe32Dll(const uint8_t* data, size_t size, std::string& error) {
  if (size < 64) return error = "file too small to be a PE", false;
  PeHeaders h;
  PeParseError e = PeParseError::None;
  // Only the DOS and file headers are judged here; the head of a staged file
  // may cut the section or import tables short, which is not a refusal.
  ParsePeHeaders(data, size, h, e);
  if (e == PeParseError::NoMzSignature) return error = "no MZ header (not a Windows binary)", false;
  if (h.peOffset < 64 || h.peOffset > size - 24) return error = "bad e_lfanew", false;
  if (e == PeParseError::NoPeSignature) return error = "no PE signature", false;
  if (h.machine != kPeMachineI386) return error = "not a 32-bit binary", false;
  if (!(h.characteristics & kPeFileDll)) return error = "not a DLL", false;
  error.clear();
  return true;
}

}  // namespace qv::core
