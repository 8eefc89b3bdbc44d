/*
 * Does no suspension: the freezer keeps its default held state with zero threads, so callers
 * proceed.
 */
#include "platform/minhook/thread_freeze.h"

namespace qv::platform {

ThreadFreezer::ThreadFreezer() = default;
ThreadFreezer::~ThreadFreezer() = default;
void ThreadFreezer::ResumeAll() {}
void ThreadFreezer::MoveIps(const IpMove&) {}
std::span<const uint64_t> ThreadFreezer::ReadIps() { return {}; }

}  // namespace qv::platform
