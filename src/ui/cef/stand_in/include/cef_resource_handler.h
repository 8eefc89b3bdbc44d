/*
 * An empty interface, used as the result type of CefSchemeHandlerFactory::Create.
 */
#pragma once
#include "include/cef_base.h"

class CefResourceHandler : public virtual CefBaseRefCounted {};
