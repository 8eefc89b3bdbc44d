#pragma once
// The browser API release these declarations follow. Of its API hashes only
// the leading digits are known here (no distribution of the release was at
// hand to read them from): placeholders named as such, never a full hash a
// runtime could be checked against.
#define CEF_STAND_IN_RELEASE "CEF 103.0.x (Chromium 103.0.5060.x)"
#define CEF_STAND_IN_API_HASH_UNIVERSAL_PREFIX "b6255e15"
#define CEF_STAND_IN_API_HASH_WINDOWS_PREFIX "b262c3a2"

extern "C" const char* cef_api_hash(int entry);
