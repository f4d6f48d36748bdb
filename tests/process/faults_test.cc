// SPDX-License-Identifier: GPL-3.0-or-later
// Runs with system calls made to fail through the seam of base/sys.h: each
// row injects one kind of failure and checks what must hold whatever fails.
// The run ends (no hang), what was kept is exactly what the child wrote,
// the error names the real cause, an interrupt is still answered, and the
// child's group is gone when the run returns.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "process/process.h"
#include "support/interrupt_when.h"
#include "support/rows.h"
#include "support/sys_faults.h"
#include "support/test_files.h"

namespace {

// Every other call fails with EINTR; counters are per row.
int gCalls = 0;

ssize_t realRead(int fd, void* buf, std::size_t n) { return realSysCalls().read(fd, buf, n); }

void readInterrupted() {
  sys().read = [](int fd, void* buf, std::size_t n) {
    return ++gCalls % 2 != 0 ? failWith<ssize_t>(EINTR, -1) : realRead(fd, buf, n);
  };
}
void readShort() {
  sys().read = [](int fd, void* buf, std::size_t n) { return realRead(fd, buf, std::min<std::size_t>(n, 3)); };
}
void readAgain() {
  sys().read = [](int fd, void* buf, std::size_t n) {
    return ++gCalls % 2 != 0 ? failWith<ssize_t>(EAGAIN, -1) : realRead(fd, buf, n);
  };
}
void readBroken() {
  sys().read = [](int, void*, std::size_t) { return failWith<ssize_t>(EIO, -1); };
}
void pollInterrupted() {
  sys().poll = [](pollfd* fds, nfds_t n, int timeout) {
    return ++gCalls % 2 != 0 ? failWith(EINTR, -1) : realSysCalls().poll(fds, n, timeout);
  };
}
void pollOutOfMemory() {
  sys().poll = [](pollfd* fds, nfds_t n, int timeout) {
    return ++gCalls <= 5 ? failWith(ENOMEM, -1) : realSysCalls().poll(fds, n, timeout);
  };
}
// The capture cannot grow past its first block.
void captureFull() {
  sys().mremap = [](void*, std::size_t, std::size_t) { return failWith<void*>(ENOMEM, MAP_FAILED); };
}
void captureNone() {
  sys().mmap = [](std::size_t) { return failWith<void*>(ENOMEM, MAP_FAILED); };
}
void noPidFd() {
  sys().pidfdOpen = [](pid_t) { return failWith(ENOSYS, -1); };
}
void noPidFdCaptureFull() {
  noPidFd();
  captureFull();
}
void pidFdsExhausted() {
  sys().pidfdOpen = [](pid_t) { return failWith(EMFILE, -1); };
}
// The first pipe is the signal inbox's, the second the child's output.
void wakePipeExhausted() {
  sys().pipe2 = [](int fds[2], int flags) {
    return ++gCalls == 1 ? failWith(EMFILE, -1) : realSysCalls().pipe2(fds, flags);
  };
}
void outputPipeExhausted() {
  sys().pipe2 = [](int fds[2], int flags) {
    return ++gCalls == 2 ? failWith(EMFILE, -1) : realSysCalls().pipe2(fds, flags);
  };
}
void spawnRefused() {
  sys().posixSpawn = [](pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                        char* const[], char* const[]) { return EAGAIN; };
}
void waitInterrupted() {
  sys().waitpid = [](pid_t pid, int* status, int options) {
    return ++gCalls == 1 ? failWith<pid_t>(EINTR, -1) : realSysCalls().waitpid(pid, status, options);
  };
}

// 300 000 bytes: more than the capture's first block and than a pipe holds.
const std::string kMuch = "head -c 300000 /dev/zero | tr '\\0' x";

struct FaultRow : Row {
  void (*inject)();
  // Printed by the child before it says it is done.
  std::string writes;
  // Whether the test then interrupts it; otherwise the child exits 0.
  bool interrupt;
  std::string error;
  // The output kept is all of it, or (when false) a prefix of it.
  bool whole;
};

class Fault : public ::testing::TestWithParam<FaultRow> {
 protected:
  void SetUp() override { gCalls = 0; }

 private:
  ScopedSysCalls calls_;
};

TEST_P(Fault, LeavesTheRunSound) {
  const FaultRow& row = GetParam();
  const std::string dir = testDirectory();
  const std::string script = row.writes + "; echo $$ >\"$0/pid\"; touch \"$0/done\"; " +
                             (row.interrupt ? "sleep 30" : "true");
  const std::string expected = [&] {
    const ProgramRun reference = runProgram({"sh", "-c", row.writes}, {});
    return std::string(reference.output.view());
  }();

  row.inject();
  // Ctrl-C, once the child has said it is done writing.
  InterruptWhen interrupt([&] { return pathExists(dir + "/done"); });
  const ProgramRun r = runProgram({"sh", "-c", script, dir},
                                  {.observer = row.interrupt ? &interrupt : nullptr});
  sys() = realSysCalls();

  EXPECT_EQ(r.error(), row.error);
  const std::string_view kept = r.output.view();
  if (row.whole)
    EXPECT_EQ(kept, expected);
  else
    EXPECT_TRUE(expected.starts_with(kept) && kept.size() < expected.size()) << kept.size();

  if (!pathExists(dir + "/pid")) return;  // never started
  const pid_t group = std::stoi(readFile(dir + "/pid"));
  for (int i = 0; i < 500 && ::kill(-group, 0) == 0; ++i) ::usleep(10000);
  EXPECT_NE(::kill(-group, 0), 0) << "the child's group outlived the run";
}

INSTANTIATE_TEST_SUITE_P(
    Injected, Fault,
    ::testing::Values(
        FaultRow{{"read_EINTR"}, readInterrupted, kMuch, false, "", true},
        FaultRow{{"read_short"}, readShort, "printf 'one\\ntwo\\n'", false, "", true},
        FaultRow{{"read_EAGAIN"}, readAgain, kMuch, false, "", true},
        FaultRow{{"read_EIO"}, readBroken, "echo lost", true,
                 "signal: SIGINT; read output of sh: Input/output error", false},
        FaultRow{{"poll_EINTR"}, pollInterrupted, kMuch, true, "signal: SIGINT", true},
        FaultRow{{"poll_ENOMEM"}, pollOutOfMemory, "echo kept", true, "signal: SIGINT", true},
        FaultRow{{"capture_ENOMEM"}, captureFull, kMuch, false,
                 "read output of sh: Cannot allocate memory", false},
        FaultRow{{"capture_ENOMEM_then_interrupt"}, captureFull, kMuch, true,
                 "signal: SIGINT; read output of sh: Cannot allocate memory", false},
        FaultRow{{"capture_ENOMEM_from_the_start"}, captureNone, "echo lost", false,
                 "read output of sh: Cannot allocate memory", false},
        FaultRow{{"no_pidfd"}, noPidFd, kMuch, true, "signal: SIGINT", true},
        FaultRow{{"no_pidfd_capture_ENOMEM"}, noPidFdCaptureFull, kMuch, true,
                 "signal: SIGINT; read output of sh: Cannot allocate memory", false},
        FaultRow{{"pidfd_EMFILE"}, pidFdsExhausted, "echo kept", true, "signal: SIGINT", true},
        FaultRow{{"wake_pipe_EMFILE"}, wakePipeExhausted, "echo never", false,
                 "start sh: wake-up pipe: Too many open files", false},
        FaultRow{{"output_pipe_EMFILE"}, outputPipeExhausted, "echo never", false,
                 "pipe: Too many open files", false},
        FaultRow{{"spawn_EAGAIN"}, spawnRefused, "echo never", false,
                 "start sh: Resource temporarily unavailable", false},
        FaultRow{{"waitpid_EINTR"}, waitInterrupted, kMuch, false, "", true}),
    rows::ByName());

}  // namespace
