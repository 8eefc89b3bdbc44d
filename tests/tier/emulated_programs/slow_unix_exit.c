/* Preloaded into a Wine program by the tier's case: its Unix side then takes
 * seconds to exit, as a loaded machine's emulated graphics and sound stacks
 * can. Wine's server kills a process that is not gone about half a second
 * after its last thread. */
#include <unistd.h>

__attribute__((destructor)) static void SlowUnixExit(void) { sleep(5); }
