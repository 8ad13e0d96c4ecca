// The converter program's signal actions.
#include "qav_raw2mat/program_signals.h"

#include <signal.h>

#include <vector>

#include "matfile/temporary_names.h"

namespace {

// The action was reset to the default on entry and every signal is blocked
// while the handler runs: the raised signal ends the process as soon as the
// handler returns.
extern "C" void end_by_signal(int sig) {
  matfile::remove_temporary_files();
  raise(sig);
}

// Signals whose default action ends the process (besides SIGKILL, which
// cannot be caught, and SIGPIPE and SIGXFSZ, which are ignored). A fault
// signal is caught too: its handler runs on a stack of its own, so that even
// an overflowed stack is cleaned up after.
std::vector<int> ending_signals() {
  std::vector<int> sigs = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,
                           SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,
                           SIGABRT, SIGSEGV,   SIGBUS,  SIGFPE,  SIGILL,  SIGSYS};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) sigs.push_back(sig);
  return sigs;
}

void use_own_signal_stack() {
  static char stack[64 * 1024];
  stack_t old;
  if (sigaltstack(nullptr, &old) != 0 || !(old.ss_flags & SS_DISABLE)) return;
  stack_t st = {};
  st.ss_sp = stack;
  st.ss_size = sizeof stack;
  sigaltstack(&st, nullptr);
}

}  // namespace

void set_program_signals() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);

  use_own_signal_stack();
  struct sigaction end = {};
  end.sa_handler = end_by_signal;
  sigfillset(&end.sa_mask);
  end.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int sig : ending_signals()) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler != SIG_DFL)
      continue;
    sigaction(sig, &end, nullptr);
  }
}
