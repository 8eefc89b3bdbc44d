#pragma once
// The server gate as the lifecycle calls it. Until the gate itself is built
// these allow every load.

namespace qv::core {

// DllMain, before anything else: false refuses the load.
bool GatePreCheck();
// Plugin::OnAttach: false (gate on and no "-h" host) installs nothing.
bool GateAttachAllows();
// Start-up row 5: logs the target and the verdict; false stops start-up.
bool GateStartupCheck();

}  // namespace qv::core
