// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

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

// A stop writes the armed erase from the handler, once per arming; no
// other signal does. A pipe has no job control, so it counts as ours.
TEST(SignalInbox, AStopWritesTheArmedEraseFromTheHandler) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  const auto drained = [&] {
    char buf[64];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  };
  SignalInbox inbox;
  armStopErase(fds[1], "ERASE");
  ::raise(SIGWINCH);
  EXPECT_EQ(drained(), "");
  ::raise(SIGTSTP);
  EXPECT_EQ(drained(), "ERASE");
  ::raise(SIGTTOU);
  EXPECT_EQ(drained(), "") << "written twice";
  EXPECT_EQ(disarmStopErase(), 5u);
  EXPECT_EQ(disarmStopErase(), 0u);
  armStopErase(fds[1], "ERASE");
  EXPECT_EQ(disarmStopErase(), 0u);
  ::raise(SIGTSTP);
  EXPECT_EQ(drained(), "") << "written after the disarm";
  EXPECT_EQ(inbox.close(), (std::vector<int>{SIGTSTP, SIGTTOU, SIGWINCH}));
  ::close(fds[0]);
  ::close(fds[1]);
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
