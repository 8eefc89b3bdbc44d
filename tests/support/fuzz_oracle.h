#pragma once
// Marks a fuzz target's own checks. Their comparisons are not paths of the code
// under test, so the fuzzer is not steered by them, and tracing every compare
// of a whole-table check costs more than the input it checks.
#if defined(__clang__)
#define QV_FUZZ_ORACLE __attribute__((no_sanitize("coverage"), noinline))
#else
#define QV_FUZZ_ORACLE
#endif
