#pragma once
#include "include/cef_base.h"

// The answer to a request; the plug-in reads nothing of it.
class CefResponse : public virtual CefBaseRefCounted {};
