// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace {

TEST(SignalInbox, RecordsEachSignalOnceWithContinueFirst) {
  SignalInbox inbox;
  for (int sig : {SIGWINCH, SIGUSR2, SIGCONT, SIGUSR2}) ::raise(sig);
  pollfd p{inbox.wakeFd(), POLLIN, 0};
  // The timeout is zero, so the wake-up must already be pending.
  EXPECT_EQ(::poll(&p, 1, 0), 1) << "no wake-up";
  // Not the order of arrival: SIGWINCH was raised first and comes last, and the doubled SIGUSR2
  // appears once.
  EXPECT_EQ(inbox.take(), (std::vector<int>{SIGCONT, SIGUSR2, SIGWINCH}));
  EXPECT_EQ(inbox.take(), std::vector<int>{});
  ::raise(SIGTERM);
  // close() hands the pending SIGTERM to the caller, so it does not end the test process.
  EXPECT_EQ(inbox.close(), std::vector<int>{SIGTERM});
}

// In a child of its own, since the default action ends it.
int statusOfChildThat(void (*body)()) {
  // Status 7 means that the body returned and no signal ended the child.
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(7);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(SetUpSignals, WithNoInboxASignalActsAsItsDefault) {
  const int ended = statusOfChildThat([] {
    setUpSignals();
    ::raise(SIGUSR1);
  });
  EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGUSR1) << ended;

  // What is left in an inbox that goes away acts then.
  const int late = statusOfChildThat([] {
    setUpSignals();
    // Destroyed as the lambda returns, before the _exit(7), so the held SIGHUP ends the child
    // first.
    SignalInbox inbox;
    ::raise(SIGHUP);
  });
  EXPECT_TRUE(WIFSIGNALED(late) && WTERMSIG(late) == SIGHUP) << late;

  // A signal ignored before the set-up stays ignored, and SIGPIPE does no harm either.
  const int ignored = statusOfChildThat([] {
    ::signal(SIGUSR1, SIG_IGN);
    setUpSignals();
    ::raise(SIGUSR1);
    ::raise(SIGPIPE);
  });
  EXPECT_TRUE(WIFEXITED(ignored) && WEXITSTATUS(ignored) == 7) << ignored;
}

TEST(SetUpSignals, AFaultOfItsOwnIsNeverHeldBack) {
  const int status = statusOfChildThat([] {
    setUpSignals();
    // Even with an inbox open, SIGABRT must end the process.
    SignalInbox inbox;
    ::abort();
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
}

}  // namespace
