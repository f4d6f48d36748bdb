// The password prompt on a real pseudo-terminal: what the operator sees
// echoed, and the terminal's state afterwards, also after a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "platform/unique_fd.h"
#include "support/sandbox.h"
#include "support/test_files.h"

namespace {

class TerminalTest : public InstallerTest {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the installer in the sandbox with the pty's slave side as its
  // controlling terminal and standard streams.
  void start() {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    master_.reset(master);
    slave_.reset(slave);
    const std::string script = "mount -t tmpfs tmpfs /tmp && mount -t tmpfs tmpfs /mnt && cd '" +
                               cwd() + "' && PATH='" + stubs_ + "':$PATH exec '" + binary() + "'";
    std::vector<std::string> env = standinEnvironment();
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
      ::closefrom(3);
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      for (std::string& e : env) ::putenv(e.data());
      if (::geteuid() == 0)
        ::execlp("unshare", "unshare", "--mount", "--propagation", "private", "sh", "-c",
                 script.c_str(), nullptr);
      else
        ::execlp("unshare", "unshare", "--user", "--map-root-user", "--mount", "--propagation",
                 "private", "sh", "-c", script.c_str(), nullptr);
      ::_exit(127);
    }
  }

  // Reads the terminal until `done` holds for what was seen, or 30 s pass.
  bool readUntil(const std::function<bool(const std::string&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done(seen_)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(master_.get(), buf, sizeof buf);
      if (n > 0) seen_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  bool waitFor(const std::string& text) {
    return readUntil([&](const std::string& s) { return s.find(text) != std::string::npos; });
  }

  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_.get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  int waitExit() {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      readUntil([](const std::string&) { return true; });
      if (std::chrono::steady_clock::now() > deadline) return -1;
      ::usleep(20000);
    }
    pid_ = -1;
    // Whatever the child left in the pty.
    readUntil([](const std::string&) { return true; });
    pollfd p{master_.get(), POLLIN, 0};
    while (::poll(&p, 1, 50) > 0) {
      char buf[4096];
      const ssize_t n = ::read(master_.get(), buf, sizeof buf);
      if (n <= 0) break;
      seen_.append(buf, static_cast<std::size_t>(n));
    }
    return status;
  }

  tcflag_t localFlags() {
    termios t{};
    EXPECT_EQ(::tcgetattr(slave_.get(), &t), 0);
    return t.c_lflag;
  }

  pid_t pid_ = -1;
  UniqueFd master_;
  UniqueFd slave_;
  std::string seen_;
};

TEST_F(TerminalTest, EchoesTheUserNameButNotThePassword) {
  start();
  ASSERT_TRUE(waitFor("Select disk (1-2): ")) << seen_;
  type("2\n");
  ASSERT_TRUE(waitFor("Enter username: ")) << seen_;
  type("anna\n");
  ASSERT_TRUE(waitFor("Enter password: ")) << seen_;
  ASSERT_TRUE(readUntil([&](const std::string&) { return (localFlags() & ECHO) == 0; }));
  EXPECT_NE(localFlags() & ECHONL, 0u);
  type("Velnar-pass1\n");
  const int status = waitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status << seen_;
  EXPECT_EQ(WEXITSTATUS(status), 0) << seen_;

  EXPECT_NE(seen_.find("Enter username: anna\r\n"), std::string::npos) << seen_;
  // The terminal echoes only the line break, so the next line starts clean.
  EXPECT_NE(seen_.find("Enter password: \r\nInstalling to /dev/sdb with user anna\r\n"),
            std::string::npos)
      << seen_;
  EXPECT_EQ(seen_.find("Velnar-pass1"), std::string::npos) << seen_;
  EXPECT_NE(seen_.find("Installation completed successfully!"), std::string::npos);
  EXPECT_NE(localFlags() & ECHO, 0u) << "echo left off after the run";
}

TEST_F(TerminalTest, RestoresEchoWhenASignalEndsThePasswordPrompt) {
  struct Case {
    int signal;
    bool fromKeyboard;  // Ctrl-C or Ctrl-\ typed at the prompt, else kill(2)
  };
  for (const Case& c : {Case{SIGINT, true}, Case{SIGQUIT, true}, Case{SIGTERM, false},
                        Case{SIGHUP, false}}) {
    SetUp();
    seen_.clear();
    start();
    ASSERT_TRUE(waitFor("Select disk (1-2): ")) << seen_;
    type("1\nanna\n");
    ASSERT_TRUE(waitFor("Enter password: ")) << seen_;
    ASSERT_TRUE(readUntil([&](const std::string&) { return (localFlags() & ECHO) == 0; }));
    type("half");
    if (c.fromKeyboard)
      type(c.signal == SIGINT ? "\x03" : "\x1c");
    else
      ::kill(pid_, c.signal);
    const int status = waitExit();
    ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(c.signal) << ": " << status << seen_;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(seen_.find("half"), std::string::npos) << seen_;
    EXPECT_NE(localFlags() & ECHO, 0u) << "echo left off after " << strsignal(c.signal);
    EXPECT_FALSE(pathExists(cwd() + "/alis.conf"));
  }
}

}  // namespace
