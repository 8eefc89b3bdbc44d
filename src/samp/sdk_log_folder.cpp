#include "core/lifecycle/data_paths.h"
#include "samp/sdk_log.h"

namespace kx::sdk {

// Under the plug-in's data folder, never the current directory: the log's
// cleanup deletes old .log files wherever the folder lands.
std::string SdkLogFolder() { return qv::core::DataPaths::File("kx_sdk"); }

}  // namespace kx::sdk
