/*
 * Signals go to the thread that writes the file, never to a worker: threads
 * started while a SignalsBlocked lives inherit a mask that blocks them all.
 * Not part of the public interface.
 */
#ifndef MATFILE_BLOCKED_SIGNALS_H
#define MATFILE_BLOCKED_SIGNALS_H

#include <pthread.h>
#include <signal.h>

namespace matfile {

class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked &) = delete;
  SignalsBlocked &operator=(const SignalsBlocked &) = delete;

 private:
  sigset_t old_;
};

}  // namespace matfile

#endif
