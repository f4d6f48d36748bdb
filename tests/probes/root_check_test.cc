// SPDX-License-Identifier: GPL-3.0-or-later
#include "probes/root_check.h"

#include <gtest/gtest.h>

#include "support/stub_path.h"

namespace {

// A fake `id` first in PATH; with no fake, PATH holds only an empty dir.
using RootCheckTest = StubPathTest;

TEST_F(RootCheckTest, PassesOnlyOnTheText0) {
  struct Case {
    const char* script;  // body of the fake id; nullptr: no id at all
    std::string expected;
  };
  const std::string notRoot = "this installer must be run as root";
  const Case cases[] = {
      {"printf '0\\n'", ""},
      {"printf ' \\t0\\r\\n\\n'", ""},
      {"printf '1000\\n'", notRoot},
      {"printf '00\\n'", notRoot},
      {"printf '+0\\n'", notRoot},
      {"printf '0 0\\n'", notRoot},
      {":", notRoot},
      {"echo 0; exit 1", "failed to check privileges: exit status 1"},
      {"kill -TERM $$", "failed to check privileges: signal: SIGTERM"},
      {"[ \"$*\" = -u ] && echo 0 || echo 1000", ""},
      {nullptr, "failed to check privileges: id: executable not found in PATH"},
  };
  for (const Case& c : cases) {
    const std::string dir = freshStubDirectory();
    if (c.script != nullptr)
      writeStub("id", c.script);
    else
      pathOnly(dir);
    const StepResult r = checkRootPrivileges();
    EXPECT_EQ(r.ok() ? "" : r.error(), c.expected) << (c.script ? c.script : "no id");
  }
}

}  // namespace
