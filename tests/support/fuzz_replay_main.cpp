// Feeds every file of a fuzz corpus folder through one target once, so the
// corpus runs as a regression test in the normal host tiers. One program
// holds every target (a link each would cost more than the harnesses).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/fuzz_replay_targets.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <fuzz target> <corpus folder>\n", argv[0]);
    return 2;
  }
  const qv::test::ReplayTarget* target = nullptr;
  for (size_t i = 0; i < qv::test::kReplayTargetCount; ++i) {
    if (std::strcmp(qv::test::kReplayTargets[i].name, argv[1]) == 0) target = &qv::test::kReplayTargets[i];
  }
  if (target == nullptr) {
    std::fprintf(stderr, "no fuzz target named %s in this program\n", argv[1]);
    return 2;
  }
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    target->run(bytes.data(), bytes.size());
    ++count;
  }
  std::printf("replayed %zu corpus files\n", count);
  return count > 0 ? 0 : 1;
}
