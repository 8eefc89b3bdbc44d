#pragma once
// The cutscene player's one outbound message: the status report (client
// event CutsceneStatusReport on the client-events RPC).
#include <cstdint>
#include <vector>

namespace qv::gta {

// Sends the report's payload (after the event byte); false when it was not sent.
bool SendCutsceneReport(const std::vector<uint8_t>& payload);

}  // namespace qv::gta
