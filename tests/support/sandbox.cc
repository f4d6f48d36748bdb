// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sandbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

#include "process/process.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// What can be read of it: a process that ends half-way fails the read
// (ESRCH), and a stream would throw.
std::string procFile(const std::string& pid, const char* name) {
  // A file that cannot be opened gives an empty string, and a read that fails half-way gives the
  // bytes read until then, so the caller sees at worst a short text and no exception.
  std::string bytes;
  const int fd = ::open(("/proc/" + pid + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

// Whether a process of `group` is left with `records` in its environment:
// the leader may have gone before the rest, and a number that no process
// of this test holds may be another's group by now.
bool groupIsThisTests(pid_t group, const std::string& records) {
  // Entries in /proc/PID/environ end in a NUL. With that NUL in the mark, a records directory /t/a
  // does not match a process of /t/ab.
  const std::string mark = "VELNAR_TEST_RECORDS=" + records + std::string(1, '\0');
  std::error_code error;
  // With the error code passed in, a /proc that cannot be opened gives no entries, and the answer
  // is false.
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // pid (comm) state ppid pgrp ...; comm may hold blanks.
    const std::string stat = procFile(pid, "stat");
    // The name may itself hold parentheses, so the last one ends it: in "12 (a) b) S 1 12" what is
    // left is " S 1 12", which reads as state S, parent 1 and group 12.
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream rest(stat.substr(end + 1));
    std::string state;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    if (!(rest >> state >> ppid >> pgrp) || pgrp != group) continue;
    // A matching group number alone proves nothing, since numbers are used again; only the records
    // path in the environment ties the process to this test.
    if (procFile(pid, "environ").find(mark) != std::string::npos) return true;
  }
  return false;
}

// Runs inside tools/sandbox, already in the working directory.
// What the run mounts on /mnt (as alis does) is taken off again after /mnt
// is copied, so the /mnt it started with, beneath that, can be copied too.
constexpr const char* kRunScript = R"sh(set -u
mnt_top() { awk '$5 == "/mnt" { id = $1 } END { print id }' /proc/self/mountinfo; }
eval "$VELNAR_TEST_INSIDE" || exit 92
sandbox_mnt=$(mnt_top)
PATH="$VELNAR_TEST_STUBS:$PATH" "$@" <"$VELNAR_TEST_DIR/answers" >"$VELNAR_TEST_DIR/stdout" 2>"$VELNAR_TEST_DIR/stderr"
echo $? >"$VELNAR_TEST_DIR/status"
cp -a /tmp/. "$VELNAR_TEST_DIR/after-tmp/" && cp -a /mnt/. "$VELNAR_TEST_DIR/after-mnt/" || exit 93
while [ "$(mnt_top)" != "$sandbox_mnt" ]; do umount -R /mnt || exit 94; done
cp -a /mnt/. "$VELNAR_TEST_DIR/after-mnt-below/"
)sh";

void copyFixture(const std::string& name, const std::string& to) {
  fs::copy_file(std::string(FIXTURES_DIR) + "/" + name, to, fs::copy_options::overwrite_existing);
}

}  // namespace

// Looks in fixed directories and not in PATH, where a stub of the same name could stand first. A
// program not found fails the test without ending it, and the bare name is returned.
std::string realProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  ADD_FAILURE() << name << " not found";
  return name;
}

// Cuts at each NUL and keeps order and duplicates: "A=1\0B=2\0" gives "A=1" and "B=2", with no
// empty entry after the last NUL. A last entry without its NUL is kept too.
std::vector<std::string> parseEnvDump(const std::string& dump) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < dump.size()) {
    std::size_t end = dump.find('\0', start);
    if (end == std::string::npos) end = dump.size();
    entries.push_back(dump.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

// The gtest macros return from this function only, not from the test that called it. Only the
// exact value "1" turns a skip into a failure.
void skipOrFail(const std::string& why) {
  const char* require = std::getenv("VELNAR_REQUIRE_SANDBOX");
  if (require != nullptr && std::string_view(require) == "1")
    GTEST_FAIL() << why << " (VELNAR_REQUIRE_SANDBOX=1: a skip is a failure)";
  GTEST_SKIP() << why;
}

const std::string* sandboxMissing() {
  // The check runs at the first call and its answer is kept for the whole process, so the pointer
  // handed out stays valid.
  static const std::optional<std::string> why = []() -> std::optional<std::string> {
    const ProgramRun r =
        runProgram({SANDBOX_SCRIPT, "--check"}, {.output = OutputMode::kCaptureCombined});
    if (r.ok()) return std::nullopt;
    const std::string_view text = r.output.view();
    // Trailing newlines are cut off. If there is no other text, find_last_not_of gives npos, and
    // npos + 1 wraps to 0: the reason is then an empty string, but still not null.
    return std::string(text.substr(0, text.find_last_not_of('\n') + 1));
  }();
  return why ? &*why : nullptr;
}

void InstallerTest::TearDown() {
  // SetUp returns before it sets dir_ when there is no sandbox, and then there is nothing to end.
  if (dir_.empty()) return;
  for (const char* who : {"alis", "post"}) {
    const std::string pidFile = records() + "/" + who + "/pid";
    if (!pathExists(pidFile)) continue;
    // Empty if the stand-in was killed as it wrote it.
    const auto group = static_cast<pid_t>(std::strtol(readFile(pidFile).c_str(), nullptr, 10));
    // An empty pid file reads as 0, and kill(0) would signal the test's own group; a 1 would
    // become kill(-1), which signals every process it may. Hence the bound before the negated
    // number is used.
    if (group > 1 && groupIsThisTests(group, records())) ::kill(-group, SIGKILL);
  }
}

void InstallerTest::SetUp() {
  if (const std::string* why = sandboxMissing()) {
    skipOrFail(*why);
    return;
  }
  dir_ = testDirectory();
  for (const char* sub : {"/bin", "/cwd/alis", "/stubs", "/records", "/after-tmp", "/after-mnt",
                          "/after-mnt-below"})
    fs::create_directories(dir_ + sub);

  // Copies, so the sandbox needs nothing from a source or build tree that
  // its tmpfs might cover.
  fs::copy_file(VELNAR_BINARY, binary());
  fs::copy_file(PROBE_BINARY, dir_ + "/bin/probe");
  copyFixture("standin/record.sh", dir_ + "/bin/record.sh");

  copyFixture("standin/alis.sh", cwd() + "/alis/alis.sh");
  // copy_file carries over the fixture's mode, so the execute bits are set here whatever that mode
  // is.
  fs::permissions(cwd() + "/alis/alis.sh", fs::perms(0755));
  copyFixture("standin/velnar-post-install.sh", cwd() + "/velnar-post-install.sh");
  writeFile(cwd() + "/alis-packages.conf", "base-devel\nfirefox\n");

  setStub("id", "printf '0\\n'");
  // The quoted 'LISTING' keeps the shell from expanding anything in the text. The fixture must end
  // in a newline, or the closing word would not stand on a line of its own.
  setStub("lsblk", "cat <<'LISTING'\n" + readFile(FIXTURES_DIR "/lsblk_two_disks.txt") + "LISTING");
  // The wrappers name the real program by its path: a bare cp would find this stub again, first in
  // PATH.
  setStub("cp", "exec '" + realProgram("cp") + "' \"$@\"");
  setStub("bash", "exec '" + realProgram("bash") + "' \"$@\"");
}

std::vector<std::string> InstallerTest::standinEnvironment() const {
  return {"VELNAR_TEST_RECORDS=" + records(), "PROBE=" + dir_ + "/bin/probe",
          "STANDIN_RECORD=" + dir_ + "/bin/record.sh"};
}

std::vector<std::string> InstallerTest::sandboxedInstaller(const std::string& inside) const {
  return {SANDBOX_SCRIPT, cwd(), "sh", "-c", inside + "\nPATH=\"$1:$PATH\" exec \"$2\"", "sh", stubs(),
          binary()};
}

// Logging comes before the body because a body may exec and never return. A call is logged as its
// name and then a blank before each argument, as in "cp -a x y"; the environment is appended with
// NULs, the form parseEnvDump reads.
void InstallerTest::setStub(const std::string& name, const std::string& body) {
  writeFile(stubs() + "/" + name,
            "#!/bin/sh\n"
            "{ printf '%s' '" + name + "'; printf ' %s' \"$@\"; echo; } >>\"$VELNAR_TEST_RECORDS/calls.log\"\n"
            "env -0 >>\"$VELNAR_TEST_RECORDS/children.env\"\n" +
                body + "\n",
            0755);
}

InstallerRun InstallerTest::run(const std::string& answers, const RunSetup& setup) {
  writeFile(dir_ + "/answers", answers);

  std::vector<std::string> argv = {SANDBOX_SCRIPT, cwd(), "sh", "-c", kRunScript, "sh"};
  argv.push_back(realProgram("env"));
  const std::vector<std::string> standins = standinEnvironment();
  argv.insert(argv.end(), standins.begin(), standins.end());
  argv.insert(argv.end(), setup.env.begin(), setup.env.end());
  argv.insert(argv.end(), setup.wrapper.begin(), setup.wrapper.end());
  argv.push_back(binary());
  argv.insert(argv.end(), setup.args.begin(), setup.args.end());

  const RunOptions options{
      .output = OutputMode::kCaptureCombined,
      .environment = environmentWith({"VELNAR_TEST_DIR=" + dir_,
                                      "VELNAR_TEST_STUBS=" + stubs(),
                                      "VELNAR_TEST_INSIDE=" + setup.inside}),
  };
  const ProgramRun r = runProgram(argv, options);
  // This is the exit of the script and the sandbox. The installer's own status goes through the
  // status file, so a run where the installer fails on purpose still passes here.
  EXPECT_TRUE(r.ok()) << "sandbox: " << r.error() << "\n" << r.output.view();

  InstallerRun result;
  result.out = readFile(dir_ + "/stdout");
  result.err = readFile(dir_ + "/stderr");
  result.status = std::stoi(readFile(dir_ + "/status"));
  // The installer never writes to stderr; a sanitizer report would land here.
  EXPECT_EQ(result.err, "");
  return result;
}

void InstallerTest::expectSecretKept(const InstallerRun& result, const std::string& secret) {
  EXPECT_EQ(result.out.find(secret), std::string::npos) << "on stdout:\n" << result.out;
  EXPECT_EQ(result.err.find(secret), std::string::npos) << "on stderr";
  for (const char* log : {"/calls.log", "/children.env", "/alis/env", "/alis/args", "/post/env",
                          "/post/args"}) {
    const std::string path = records() + log;
    if (pathExists(path)) {
      EXPECT_EQ(readFile(path).find(secret), std::string::npos) << "in " << log;
    }
  }
}
