// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/stub_path.h"

#include <cstdlib>

#include "support/test_files.h"

void StubPathTest::SetUp() {
  const char* path = std::getenv("PATH");
  savedPath_ = path != nullptr ? path : "";
  freshStubDirectory();
}

void StubPathTest::TearDown() { ::setenv("PATH", savedPath_.c_str(), 1); }

// Builds PATH from the saved value and not from the current one, so a second call does not stack
// directories and also undoes pathOnly. SetUp must therefore save PATH before it calls this.
std::string StubPathTest::freshStubDirectory() {
  stubs_ = testDirectory();
  ::setenv("PATH", (stubs_ + ":" + savedPath_).c_str(), 1);
  return stubs_;
}

void StubPathTest::writeStub(const std::string& name, const std::string& body) {
  writeFile(stubs_ + "/" + name, "#!/bin/sh\n" + body + "\n", 0755);
}

void StubPathTest::pathOnly(const std::string& dir) { ::setenv("PATH", dir.c_str(), 1); }
