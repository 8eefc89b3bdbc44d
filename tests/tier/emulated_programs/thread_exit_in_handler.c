/* An i386 Linux program for the emulated root: threads blocked in a system
 * call are each sent SIGQUIT, whose handler ends the thread with pthread_exit,
 * the way Wine ends the threads it kills when a program exits. pthread_exit
 * unwinds from the handler through the signal frame into the interrupted call
 * and on to the thread's start; with wrong unwind tables for the signal
 * trampoline the unwind faults and the process dies of SIGSEGV.
 *   thread_exit_in_handler rt|plain    (a handler with or without SA_SIGINFO:
 *                                       the two trampolines) */
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kThreads = 4 };
static int g_pipe[2];
static volatile int g_started;
static int g_ended_in_handler; /* its address is the value such a thread ends with */

static void EndThread(int sig) {
  (void)sig;
  pthread_exit(&g_ended_in_handler);
}
static void EndThreadWithInfo(int sig, siginfo_t *info, void *context) {
  (void)info;
  (void)context;
  EndThread(sig);
}

static void *Blocked(void *arg) {
  (void)arg;
  __atomic_add_fetch(&g_started, 1, __ATOMIC_SEQ_CST);
  char c;
  read(g_pipe[0], &c, 1); /* nothing is ever written */
  return NULL;
}

int main(int argc, char **argv) {
  const int rt = argc > 1 && strcmp(argv[1], "rt") == 0;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  if (rt) {
    sa.sa_sigaction = EndThreadWithInfo;
    sa.sa_flags = SA_SIGINFO;
  } else {
    sa.sa_handler = EndThread;
  }
  if (pipe(g_pipe) != 0 || sigaction(SIGQUIT, &sa, NULL) != 0) return 2;
  int ended = 0;
  for (int i = 0; i < kThreads; ++i) {
    pthread_t t;
    const int before = g_started;
    if (pthread_create(&t, NULL, Blocked, NULL) != 0) return 2;
    while (g_started == before) sched_yield();
    void *result = NULL;
    if (pthread_kill(t, SIGQUIT) != 0 || pthread_join(t, &result) != 0) return 2;
    if (result == &g_ended_in_handler) ++ended;
  }
  printf("%s handler: %d of %d threads ended\n", rt ? "rt" : "plain", ended, kThreads);
  return ended == kThreads ? 0 : 1;
}
