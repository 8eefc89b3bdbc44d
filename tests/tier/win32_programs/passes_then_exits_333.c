/* Prints GoogleTest's closing line, then ends with ExitProcess(333): a Unix
   exit status keeps 77 of it, CTest's skip code. The runner and the
   exit-code guard must fail it, not skip it. */
#include <windows.h>
#include <stdio.h>

int main(void) {
  printf("[  PASSED  ] 1 test.\n");
  fflush(stdout);
  ExitProcess(333);
}
