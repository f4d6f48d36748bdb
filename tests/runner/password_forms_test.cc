// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/password_forms.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/profile.h"
#include "installer.h"
#include "platform/process.h"
#include "support/test_files.h"

namespace {

// What bash prints of `value` between the first "<<" and the ">>" after it
// when it runs `script` with $V set to it.
std::string bashBody(const std::string& value, const std::string& locale, const std::string& script) {
  CaptureBuffer out;
  const StepResult r = runProgram({"env", "LC_ALL=" + locale, "V=" + value, "bash", "-c", script},
                                  {.output = OutputMode::kCaptureCombined}, &out);
  EXPECT_TRUE(r.ok()) << r.error();
  std::string printed(out.view());
  const std::size_t open = printed.find("<<");
  const std::size_t close = printed.find(">>", open);
  EXPECT_TRUE(open != std::string::npos && close != std::string::npos) << printed;
  if (open == std::string::npos || close == std::string::npos) return printed;
  return printed.substr(open + 2, close - open - 2);
}

// How bash's trace shows `value` inside a longer word, with the quotes and
// the surrounding text taken off.
std::string tracedBody(const std::string& value, const std::string& locale) {
  return bashBody(value, locale, "set -x; : \"<<$V>>\"");
}

// How bash shows `value` in alis.conf as it reads the file with set -v; the
// file is the profile's own rendering.
std::string verboseBody(const std::string& value, const std::string& dir) {
  VelnarInstaller installer = NewVelnarInstaller();
  installer.password = "<<" + value + ">>";
  writeFile(dir + "/alis.conf", renderProfile(installer));
  return bashBody(value, "C", "set -v; . '" + dir + "/alis.conf'");
}

const std::string kPasswords[] = {
    "it's",        "p\001w", "e\033x",    "p\xc3\xa4sswort", "a$b\"c",         "back\\slash",
    "q`x!",        "t\tn\nr\r", "\x7f\x80\xff", "caf\xc3\xa9\xc2\x85", "\x01'\\\"$`!", "\xe6\x97\xa5\x01",
};

// bash is the oracle: each way it prints the password is one of the forms.
TEST(PasswordForms, CoverEveryFormBashTracesThePasswordIn) {
  for (const std::string& password : kPasswords) {
    const std::vector<std::string> forms = passwordForms(password);
    for (const char* locale : {"C", "C.UTF-8"}) {
      const std::string body = tracedBody(password, locale);
      EXPECT_NE(std::find(forms.begin(), forms.end(), body), forms.end())
          << testing::PrintToString(password) << " in " << locale << " traced as "
          << testing::PrintToString(body);
    }
  }
}

TEST(PasswordForms, IncludeTheTypedAndTheFormSetVShows) {
  const std::string dir = testDirectory();
  for (const std::string& password : kPasswords) {
    const std::vector<std::string> forms = passwordForms(password);
    EXPECT_NE(std::find(forms.begin(), forms.end(), password), forms.end()) << testing::PrintToString(password);
    const std::string body = verboseBody(password, dir);
    EXPECT_NE(std::find(forms.begin(), forms.end(), body), forms.end())
        << testing::PrintToString(password) << " shown by set -v as " << testing::PrintToString(body);
  }
}

}  // namespace
