// cef_browser.h on its own, as the runtime's header has it: the client and a
// request context's handler are declared, not defined. Code that implements
// or calls one includes its header itself.
#include <type_traits>

#include "include/cef_browser.h"

namespace qv::test {
namespace {

template <class T, class = void>
constexpr bool kDefined = false;
template <class T>
constexpr bool kDefined<T, std::void_t<decltype(sizeof(T))>> = true;

static_assert(!kDefined<CefClient>);
static_assert(!kDefined<CefRequestContextHandler>);
static_assert(kDefined<CefRequestContext>);

}  // namespace
}  // namespace qv::test
