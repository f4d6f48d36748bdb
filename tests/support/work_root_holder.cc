// SPDX-License-Identifier: GPL-3.0-or-later
// Makes its work root as a test process does, puts a file in it, prints
// its path and ends as its argument says: exit (0), fail (status 1),
// abort (SIGABRT, as a crash) or kill (SIGKILL, as a timeout does).
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "support/test_files.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string& root = processWorkRoot();
  std::ofstream(root + "/held") << "work in progress\n";
  std::printf("%s\n", root.c_str());
  std::fflush(stdout);
  const std::string_view how = argv[1];
  if (how == "exit") return 0;
  if (how == "fail") return 1;
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  if (how == "abort") std::abort();
  if (how == "kill") std::raise(SIGKILL);
  return 2;
}
