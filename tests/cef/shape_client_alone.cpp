// The client's and the browser's headers together still leave a request
// context's handler declared only, as the runtime's do: a handler's
// implementer includes cef_request_context_handler.h itself.
#include <type_traits>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_request_context.h"

namespace qv::test {
namespace {

template <class T, class = void>
constexpr bool kDefined = false;
template <class T>
constexpr bool kDefined<T, std::void_t<decltype(sizeof(T))>> = true;

static_assert(kDefined<CefClient>);
static_assert(!kDefined<CefRequestContextHandler>);

}  // namespace
}  // namespace qv::test
