#pragma once
// Format checking for printf-style functions. On MinGW the plain "printf"
// archetype checks against msvcrt's rules, which reject %zu; the module's
// formatting goes through MinGW's own C99 printf, so it is checked as that.
#include <cstdio>

#if defined(__GNUC__) && defined(__MINGW_PRINTF_FORMAT)
#define QV_PRINTF_LIKE(fmt, first) __attribute__((format(__MINGW_PRINTF_FORMAT, fmt, first)))
#elif defined(__GNUC__)
#define QV_PRINTF_LIKE(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define QV_PRINTF_LIKE(fmt, first)
#endif
