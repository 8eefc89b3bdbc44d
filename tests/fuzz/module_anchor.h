// Fuzz tier only, forced into each compile that is not a unity batch (the
// batches get the same lines from cmake/QvTier.cmake). AddressSanitizer gives
// each global its own record, which the linker drops with the global, only in
// a module that defines an exported variable; otherwise one table lists every
// global of the module and keeps them all, with every function their tables
// point at and every coverage counter in those. Coverage puts each function
// in a group of its own, so functions do not count: this variable does. Its
// name comes from the build (QV_MODULE_ANCHOR), one per object file.
#if defined(QV_MODULE_ANCHOR) && !defined(QV_MODULE_ANCHORED)
#define QV_MODULE_ANCHORED
#ifdef __cplusplus
extern "C" {
#endif
__attribute__((visibility("hidden"))) extern const char qv_module_anchor __asm__(QV_MODULE_ANCHOR);
__attribute__((visibility("hidden"))) const char qv_module_anchor = 0;
#ifdef __cplusplus
}
#endif
#endif
