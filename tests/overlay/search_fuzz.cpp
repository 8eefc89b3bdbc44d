// Any query bytes: the results stay within the cap, ranked, and folding
// never grows a text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "overlay/window/overlay_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::overlay;
  // Exactly the input's bytes in a block of its own (up to the first NUL).
  std::vector<char> text(size + 1, '\0');
  std::copy(data, data + size, text.begin());
  if (OverlaySearch::Fold(text.data()).size() > size) std::abort();
  // Kept from input to input, as the results page keeps its list from frame to frame.
  static std::vector<SearchResult> results;
  for (bool czech : {true, false}) {
    OverlaySearch::Run(text.data(), czech, &results);
    if (results.size() > kMaxSearchResults) std::abort();
    for (size_t i = 1; i < results.size(); ++i)
      if (results[i - 1].score < results[i].score) std::abort();
    for (const SearchResult& r : results)
      if (r.titleCz == nullptr || r.titleEn == nullptr || r.cardTitleCz == nullptr || r.cardTitleEn == nullptr)
        std::abort();
  }
  return 0;
}
