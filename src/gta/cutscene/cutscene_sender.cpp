#include "gta/cutscene/cutscene_sender.h"

namespace qv::gta {

// The RPC sender is not in this build yet: nothing goes out.
bool SendCutsceneReport(const std::vector<uint8_t>&) { return false; }

}  // namespace qv::gta
