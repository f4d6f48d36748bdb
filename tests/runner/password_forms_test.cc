// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/password_forms.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/process.h"

namespace {

// How bash's trace shows `value` inside a longer word, with the quotes and
// the surrounding text taken off.
std::string tracedBody(const std::string& value, const std::string& locale) {
  const Result<CaptureBuffer> r = runProgram(
      {"env", "LC_ALL=" + locale, "V=" + value, "bash", "-c", "set -x; : \"<<$V>>\""},
      {.output = OutputMode::kCaptureCombined});
  EXPECT_TRUE(r.ok()) << r.error();
  std::string traced(r.value().view());
  const std::size_t open = traced.find("<<");
  const std::size_t close = traced.rfind(">>");
  return traced.substr(open + 2, close - open - 2);
}

// bash is the oracle: each way it prints the password is one of the forms.
TEST(PasswordForms, CoverEveryFormBashTracesThePasswordIn) {
  const std::string passwords[] = {
      "it's",           "p\001w",        "e\033x",     "p\xc3\xa4sswort", "a$b\"c",
      "back\\slash",    "q`x!",          "t\tn\nr\r",  "\x7f\x80\xff",    "caf\xc3\xa9\xc2\x85",
      "\x01'\\\"$`!",   "\xe6\x97\xa5\x01",
  };
  for (const std::string& password : passwords) {
    const std::vector<std::string> forms = passwordForms(password);
    for (const char* locale : {"C", "C.UTF-8"}) {
      const std::string body = tracedBody(password, locale);
      EXPECT_NE(std::find(forms.begin(), forms.end(), body), forms.end())
          << testing::PrintToString(password) << " in " << locale << " traced as "
          << testing::PrintToString(body);
    }
  }
}

TEST(PasswordForms, IncludeTheTypedAndTheConfigFileForm) {
  const std::vector<std::string> forms = passwordForms("a$b");
  EXPECT_NE(std::find(forms.begin(), forms.end(), "a$b"), forms.end());
  EXPECT_NE(std::find(forms.begin(), forms.end(), "a\\$b"), forms.end());
}

}  // namespace
