// SPDX-License-Identifier: GPL-3.0-or-later
// Writing and replacing files with system calls made to fail through the
// seam of base/sys.h.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <span>
#include <vector>

#include "base/files.h"
#include "base/io.h"
#include "base/unique_fd.h"
#include "process/signals.h"
#include "support/rows.h"
#include "support/sys_faults.h"
#include "support/test_files.h"

namespace {

int gCalls = 0;

ssize_t realWrite(int fd, const void* buf, std::size_t n) { return realSysCalls().write(fd, buf, n); }

struct WriteRow : Row {
  void (*inject)();
  int error;
};

class WriteFault : public ::testing::TestWithParam<WriteRow> {
 protected:
  void SetUp() override { gCalls = 0; }

 private:
  ScopedSysCalls calls_;
};

// Neither a byte lost nor one doubled, whatever the writes did on the way:
// `write` writes `bytes` to `fd` with the row's faults injected.
template <typename Write>
void expectEveryByteOnce(const WriteRow& row, Write write) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += std::to_string(i) + ",";
  row.inject();
  const int err = write(writeEnd.get(), bytes);
  sys() = realSysCalls();
  EXPECT_EQ(err, row.error);
  writeEnd.reset();
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(readEnd.get(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  if (err == 0) EXPECT_EQ(got, bytes);
  else EXPECT_TRUE(bytes.starts_with(got));
}

TEST_P(WriteFault, WritesEveryByteOnce) {
  expectEveryByteOnce(GetParam(), [](int fd, const std::string& bytes) { return writeAll(fd, bytes); });
}

// The same rows for pieces gathered in one call: each call here writes
// from the first piece alone, through the write the row made fail, so a
// short write ends inside a piece or at its end; pieces of every length,
// empty ones among them.
TEST_P(WriteFault, WritesEveryPieceOnce) {
  expectEveryByteOnce(GetParam(), [](int fd, const std::string& bytes) {
    std::vector<iovec> pieces;
    for (std::size_t at = 0, length = 0; at < bytes.size();
         at += length, length = (length * 7 + 3) % 50)
      pieces.push_back({const_cast<char*>(bytes.data()) + at, std::min(length, bytes.size() - at)});
    sys().writev = [](int into, const iovec* piece, int) {
      return sys().write(into, piece->iov_base, piece->iov_len);
    };
    return writeAll(fd, std::span<iovec>(pieces));
  });
}

INSTANTIATE_TEST_SUITE_P(
    Injected, WriteFault,
    ::testing::Values(
        WriteRow{{"EINTR"},
                 [] {
                   sys().write = [](int fd, const void* b, std::size_t n) {
                     return ++gCalls % 2 != 0 ? failWith<ssize_t>(EINTR, -1) : realWrite(fd, b, n);
                   };
                 },
                 0},
        WriteRow{{"EAGAIN"},
                 [] {
                   sys().write = [](int fd, const void* b, std::size_t n) {
                     return ++gCalls % 3 == 0 ? failWith<ssize_t>(EAGAIN, -1) : realWrite(fd, b, n);
                   };
                 },
                 0},
        WriteRow{{"short"},
                 [] {
                   sys().write = [](int fd, const void* b, std::size_t n) {
                     return realWrite(fd, b, std::min<std::size_t>(n, 7));
                   };
                 },
                 0},
        WriteRow{{"EPIPE_half_way"},
                 [] {
                   sys().write = [](int fd, const void* b, std::size_t n) {
                     return ++gCalls > 3 ? failWith<ssize_t>(EPIPE, -1) : realWrite(fd, b, std::min<std::size_t>(n, 100));
                   };
                 },
                 EPIPE}),
    rows::ByName());

class ReplaceFault : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testDirectory();
    gCalls = 0;
  }
  std::string path() const { return dir_ + "/alis.conf"; }
  std::string dir_;

 private:
  ScopedSysCalls calls_;
};

TEST_F(ReplaceFault, NamesTheCauseAndLeavesNoTemporary) {
  sys().open = [](const char* p, int flags, mode_t mode) {
    return ++gCalls == 1 ? failWith(EINTR, -1) : realSysCalls().open(p, flags, mode);
  };
  ASSERT_TRUE(replaceFile(path(), "first", 0600).ok());
  EXPECT_EQ(readFile(path()), "first");

  sys().open = [](const char*, int, mode_t) { return failWith(EMFILE, -1); };
  EXPECT_EQ(replaceFile(path(), "second", 0600).error(), "open " + path() + ": Too many open files");

  sys() = realSysCalls();
  sys().rename = [](const char*, const char*) { return failWith(EIO, -1); };
  EXPECT_EQ(replaceFile(path(), "third", 0600).error(), "rename " + path() + ": Input/output error");
  EXPECT_EQ(readFile(path()), "first");
  EXPECT_EQ(listDirectory(dir_), std::vector<std::string>{"alis.conf"});
}

// A signal that would end the process comes just as the file is renamed:
// it ends it only once the temporary name is gone, whether the rename
// failed or not.
TEST_F(ReplaceFault, ASignalAtTheRenameLeavesNoTemporary) {
  for (const bool renames : {false, true}) {
    const std::string target = path();
    const pid_t pid = ::fork();
    if (pid == 0) {
      setUpSignals();
      if (renames) {
        sys().rename = [](const char* from, const char* to) {
          ::kill(::getpid(), SIGTERM);
          return realSysCalls().rename(from, to);
        };
      } else {
        sys().rename = [](const char*, const char*) {
          ::kill(::getpid(), SIGTERM);
          return failWith(EIO, -1);
        };
      }
      (void)replaceFile(target, "secret", 0600);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(listDirectory(dir_), renames ? std::vector<std::string>{"alis.conf"} : std::vector<std::string>{})
        << (renames ? "renamed" : "rename failed");
  }
}

}  // namespace
