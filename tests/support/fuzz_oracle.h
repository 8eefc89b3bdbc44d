#pragma once
// Marks a fuzz target's own checks. Their comparisons are not paths of the code
// under test, so the fuzzer is not steered by them, and tracing every compare
// of a whole-table check costs more than the input it checks.
#if defined(__clang__)
#define QV_FUZZ_ORACLE __attribute__((no_sanitize("coverage"), noinline))
#else
#define QV_FUZZ_ORACLE
#endif

// Brackets a test fake's definitions: its branches are scripted answers, not
// paths of the code under test, so a fuzz target neither follows them nor pays
// for tracing them on every call (the sanitizers stay on).
#if defined(__clang__)
#define QV_FUZZ_FAKES_BEGIN \
  _Pragma("clang attribute push(__attribute__((no_sanitize(\"coverage\"))), apply_to = function)")
#define QV_FUZZ_FAKES_END _Pragma("clang attribute pop")
#else
#define QV_FUZZ_FAKES_BEGIN
#define QV_FUZZ_FAKES_END
#endif
