// SPDX-License-Identifier: GPL-3.0-or-later
// Stand-in child for the tests. Usage:
//   probe fds                 open fds, separated by blanks
//   probe stdin               what fd 0 is and whether it reads empty
//   probe interleave N        N rounds of "out I\n" on 1 and "err I\n" on 2
//   probe kill SIG            raises SIG
//   probe flood BYTES CHUNK   BYTES in CHUNK-sized writes, alternating 1 and 2
//   probe touch BYTES         writes to BYTES of fresh memory, then frees it
//   probe peak FILE -- PROGRAM ARGS...
//                             runs PROGRAM and writes its own peak RSS in KiB
//                             and then the CPU time it took in ms (wait4) to
//                             FILE, a line each; exits as PROGRAM did
//   probe wait-full           returns once the pipe on fd 0 is (nearly) full,
//                             so its writer must wait for a reader
//   probe hold-line FILE      reads one line from fd 0 and keeps it in memory,
//                             as passwd does a password from a pipe, creates
//                             FILE, then waits for a signal to end it
//   probe exec [--ignore SIG] [--nonblock] [--add-env NAME=VALUE]... -- PROGRAM ARGS...
//                             starts PROGRAM with SIG ignored, fds 0 and 1 set
//                             O_NONBLOCK, and entries appended to the
//                             environment as they are (duplicates included)
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void writeAll(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n <= 0) std::exit(3);
    data += n;
    len -= static_cast<std::size_t>(n);
  }
}

void writeAll(int fd, const std::string& text) { writeAll(fd, text.data(), text.size()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "fds") {
    std::string out;
    for (int fd = 0; fd < 1024; ++fd) {
      if (::fcntl(fd, F_GETFD) == -1) continue;
      if (!out.empty()) out += ' ';
      out += std::to_string(fd);
    }
    writeAll(1, out + "\n");
    return 0;
  }
  if (mode == "stdin") {
    char target[PATH_MAX] = {};
    const ssize_t len = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
    char byte;
    const ssize_t n = ::read(0, &byte, 1);
    writeAll(1, std::string(len > 0 ? target : "?") + (n == 0 ? " empty\n" : " not empty\n"));
    return 0;
  }
  if (mode == "interleave" && argc == 3) {
    const int rounds = std::atoi(argv[2]);
    for (int i = 0; i < rounds; ++i) {
      writeAll(1, "out " + std::to_string(i) + "\n");
      writeAll(2, "err " + std::to_string(i) + "\n");
    }
    return 0;
  }
  if (mode == "kill" && argc == 3) {
    ::raise(std::atoi(argv[2]));
    return 0;
  }
  if (mode == "flood" && argc == 4) {
    const unsigned long long total = std::strtoull(argv[2], nullptr, 10);
    const std::size_t chunk = std::strtoul(argv[3], nullptr, 10);
    const std::vector<char> block(chunk, 'x');
    int fd = 1;
    for (unsigned long long done = 0; done < total; done += chunk) {
      writeAll(fd, block.data(), static_cast<std::size_t>(std::min<unsigned long long>(chunk, total - done)));
      fd = 3 - fd;
    }
    return 0;
  }
  if (mode == "peak" && argc >= 5 && std::strcmp(argv[3], "--") == 0) {
    const pid_t child = ::fork();
    if (child < 0) return 3;
    if (child == 0) {
      ::execvp(argv[4], argv + 4);
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) return 3;
    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) return 3;
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000L + t.tv_usec / 1000; };
    std::fprintf(out, "%ld\n%ld\n", usage.ru_maxrss, ms(usage.ru_utime) + ms(usage.ru_stime));
    std::fclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (mode == "exec") {
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    int i = 2;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
      if (std::strcmp(argv[i], "--ignore") == 0 && i + 1 < argc) {
        ::signal(std::atoi(argv[++i]), SIG_IGN);
      } else if (std::strcmp(argv[i], "--nonblock") == 0) {
        for (int fd : {0, 1}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      } else if (std::strcmp(argv[i], "--add-env") == 0 && i + 1 < argc) {
        env.push_back(argv[++i]);
      } else {
        return 2;
      }
    }
    if (i + 1 >= argc) return 2;
    env.push_back(nullptr);
    ::execve(argv[i + 1], argv + i + 1, env.data());
    return 127;
  }
  if (mode == "hold-line" && argc == 3) {
    static char line[4096];
    std::size_t used = 0;
    for (ssize_t n; used < sizeof line && (n = ::read(0, line + used, 1)) == 1; ++used)
      if (line[used] == '\n') break;
    const int made = ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0) return 3;
    ::close(made);
    while (true) ::pause();
  }
  if (mode == "wait-full" && argc == 2) {
    // Full but for a page: the page of the last small write is shared.
    const long full = ::fcntl(0, F_GETPIPE_SZ) - ::sysconf(_SC_PAGESIZE);
    if (full <= 0) return 3;
    for (int queued = 0; ::ioctl(0, FIONREAD, &queued) == 0; ::poll(nullptr, 0, 1))
      if (queued >= full) return 0;
    return 3;
  }
  if (mode == "touch" && argc == 3) {
    const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
    // Huge pages where the kernel allows, as the installer's capture asks.
    void* mem = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return 3;
    (void)::madvise(mem, bytes, MADV_HUGEPAGE);
    std::memset(mem, 1, bytes);
    return ::munmap(mem, bytes) == 0 ? 0 : 3;
  }
  return 2;
}
