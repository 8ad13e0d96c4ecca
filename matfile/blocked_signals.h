/*
 * Every signal blocked on the calling thread while a SignalsBlocked lives.
 * Threads started meanwhile inherit the mask, so signals go to the thread
 * that writes the file, never to a compressing worker; and a temporary file
 * and its name change together with no handler in between, so a handler
 * sees the name it must remove, or none. Not part of the public interface.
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
