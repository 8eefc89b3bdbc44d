#include "platform/build_info.h"

namespace qv::core {

const char* BuildTier() { return QV_BUILD_TIER; }

}  // namespace qv::core
