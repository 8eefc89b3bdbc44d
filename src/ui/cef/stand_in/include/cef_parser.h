/*
 * Splits URLs into their parts and decodes percent escapes.
 */
#pragma once
#include "include/cef_base.h"

bool CefParseURL(const CefString& url, CefURLParts& parts);
CefString CefURIDecode(const CefString& text, bool convert_to_utf8, cef_uri_unescape_rule_t unescape_rule);
