#pragma once
// The browser API release these declarations follow, and the API hash of its
// headers; a runtime of another release refuses to start.
#define CEF_STAND_IN_RELEASE "CEF 103 (Chromium 103)"
#define CEF_API_HASH_UNIVERSAL "c3f39d68cb97e87872a59a42c9255460ef4d7170"

extern "C" const char* cef_api_hash(int entry);
