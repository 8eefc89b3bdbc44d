// The host rule against a WHATWG URL parser: a seed host the parser reads as
// the player's own machine or network, changed only in ways the parser
// ignores (removed code points, look-alikes it maps to the same ASCII, case,
// percent escapes), is never classified as public.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "http/whatwg_oracle.h"
#include "platform/http/local_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::test::whatwg;
  if (size < 2) return 0;
  constexpr size_t kSeeds = sizeof(kOracleSeeds) / sizeof(kOracleSeeds[0]);
  const OracleSeed& seed = kOracleSeeds[(size_t{data[0]} << 8 | data[1]) % kSeeds];
  const std::string host = Mutate(seed, data + 2, size - 2);
  const qv::platform::HostReach reach = qv::platform::ClassifyHost(host);
  if (seed.verdict == kLocal && reach == qv::platform::HostReach::Public) {
    std::fprintf(stderr, "local to the WHATWG parser, public to the rule: seed '%s', host '%s'\n", seed.host,
                 host.c_str());
    std::abort();
  }
  return 0;
}
