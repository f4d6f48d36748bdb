// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/password_forms.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/profile.h"
#include "installer.h"
#include "process/process.h"
#include "support/test_files.h"

namespace {

// What bash prints of `value` between the first "<<" and the ">>" after it
// when it runs `script` with $V set to it.
std::string bashBody(const std::string& value, const std::string& locale, const std::string& script) {
  const ProgramRun r = runProgram(
      {"env", "LC_ALL=" + locale, "V=" + value, "bash", "-c", script}, {.output = OutputMode::kCaptureCombined});
  EXPECT_TRUE(r.ok()) << r.error();
  std::string printed(r.output.view());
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

// What bash's printf %q prints for each word, in `locale`, one per line: %q
// never leaves a line feed as it is. The words go in as arguments, since
// read(1) in a UTF-8 locale can swallow a delimiter after a stray byte.
std::vector<std::string> printfQuoted(const std::vector<std::string>& words,
                                      const std::string& locale) {
  std::vector<std::string> argv = {"env",  "LC_ALL=" + locale, "bash", "-c",
                                   "printf '%q\\n' \"$@\"", "bash"};
  argv.insert(argv.end(), words.begin(), words.end());
  const ProgramRun r = runProgram(argv, {.output = OutputMode::kCaptureCombined});
  EXPECT_TRUE(r.ok()) << r.error();
  std::vector<std::string> lines;
  std::string_view rest = r.output.view();
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;
       rest.remove_prefix(end + 1))
    lines.emplace_back(rest.substr(0, end));
  EXPECT_EQ(lines.size(), words.size());
  lines.resize(words.size());
  return lines;
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  return out + static_cast<char>(0x80 | (c & 0x3F));
}

// Passwords for the %q table: every single byte between two letters, a run
// of code points and the notable ones (controls, unassigned, private use,
// zero width), malformed UTF-8, and mixtures with what is special only at
// the start of a word or after : and =.
std::vector<std::string> quotingPasswords() {
  std::vector<std::string> passwords;
  for (int b = 1; b <= 0xFF; ++b)
    passwords.push_back("a" + std::string(1, static_cast<char>(b)) + "b");
  for (char32_t c = 0x80; c < 0x800; c += 7) passwords.push_back("a" + utf8(c) + "b");
  for (char32_t c = 0x800; c < 0x110000; c += 0x1F3) {
    if (c < 0xD800 || c > 0xDFFF) passwords.push_back("a" + utf8(c) + "!");
  }
  for (char32_t c : {0x85u, 0xA0u, 0xADu, 0x378u, 0x200Bu, 0x2028u, 0x2029u, 0xE000u, 0xFEFFu,
                     0xFFFDu, 0xFFFFu, 0x1F600u, 0xE0001u, 0x10FFFFu, 0x301u})
    passwords.push_back(utf8(c));
  const std::string mixtures[] = {
      // Special to the shell, some only at a word's start or after : and =.
      "pa!ss&x", "~tilde", "#hash", "~#", "#~", "a:~b", "a=~b", "~:~=~", "~x!", "#x!", "it's",
      "sp ace", "q`x!", "[*?]{a,b}", "\\~", "x\n~y", "\x01'\\\"$`!",
      // Above ASCII, well-formed or not.
      "p\xc3\xa4ss!", "~\xc3\xa4", "\xe6\x97\xa5~", "caf\xc3\xa9\xc2\x85", "\xc3\xa4\x01", "\x80",
      "\xc3", "\xc3(", "\xe6\x97", "\xed\xa0\x80", "\xc0\xaf", "\xf5\x80\x80\x80", "\xff\xfe",
      // Printable and unprintable characters together.
      "\xc3\xa4\xe2\x80\xa8", "\xc3\xa4\xcd\xb8", "\xe6\x97\xa5\xef\xbf\xbf!",
  };
  passwords.insert(passwords.end(), std::begin(mixtures), std::end(mixtures));
  return passwords;
}

// bash is the oracle: the password inside a word that printf %q prints, at
// its start or after other text, in plain or $'...' quoting, is masked as
// one run and nothing else is. A ~ or # at the start may keep its backslash.
TEST(PasswordForms, MaskEveryWayBashPrintfQuotesThePassword) {
  struct Context {
    std::string before, after;  // around the password in the word
    std::string ansiBefore;     // `before` inside $'...'
  };
  const Context contexts[] = {{"", "", ""},
                              {"Kx", "Qz", "Kx"},
                              {"Kx=", "", "Kx="},
                              {"Kx:", "", "Kx:"},
                              {"\x01", "Qz", "\\001"}};
  const std::vector<std::string> passwords = quotingPasswords();
  std::vector<std::string> words;
  std::vector<Masker> maskers;
  for (const std::string& password : passwords) {
    maskers.push_back(passwordMasker(password));
    for (const Context& c : contexts) words.push_back(c.before + password + c.after);
  }
  for (const char* locale : {"C", "C.UTF-8"}) {
    const std::vector<std::string> quoted = printfQuoted(words, locale);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string& password = passwords[i / std::size(contexts)];
      const Context& c = contexts[i % std::size(contexts)];
      const std::string masked = maskers[i / std::size(contexts)].mask(quoted[i]);
      const std::string mask(kMask);
      const bool leadEscaped = (password[0] == '~' || password[0] == '#') &&
                               masked == c.before + "\\" + mask + c.after;
      EXPECT_TRUE(masked == c.before + mask + c.after ||
                  masked == "$'" + c.ansiBefore + mask + c.after + "'" || leadEscaped)
          << testing::PrintToString(password) << " in " << locale << " printed as "
          << testing::PrintToString(quoted[i]) << ", masked " << testing::PrintToString(masked);
    }
  }
}

// A construct that makes bash print the value of $V in a form of its own,
// between Kx and Qz; what may stand around the password's form there is
// the construct's own quoting: a prefix of one of `before` and a suffix of
// the `after` with it, the rest taken by the mask.
struct Construct {
  const char* name;
  const char* script;
  std::vector<std::pair<std::string, std::string>> wrappers = {{"", ""}};
};

const Construct kConstructs[] = {
    {"[[ == ]]", "set -x; [[ x == Kx\"$V\"Qz ]]"},
    {"[[ = ]]", "set -x; [[ x = Kx\"$V\"Qz ]]"},
    {"[[ != ]]", "set -x; [[ x != Kx\"$V\"Qz ]]"},
    {"[[ =~ ]]", "set -x; [[ x =~ Kx\"$V\"Qz ]]"},
    {"@Q in [[ == ]]", "set -x; [[ x == Kx\"${V@Q}\"Qz ]]", {{"\\'", "\\'"}, {"\\$\\'", "\\'"}}},
    {"@Q in [[ =~ ]]", "set -x; [[ x =~ Kx\"${V@Q}\"Qz ]]", {{"'", "'"}, {"\\$'", "'"}}},
    {"@Q in a word", "set -x; W=Kx${V@Q}Qz", {{"'\\''", "'\\''"}, {"$'\\''", "'\\''"}}},
    {"printf -v", "set -x; printf -v W %s \"Kx${V}Qz\""},
    // printf -v keeps the %q form, which a trace quotes again.
    {"printf -v %q in [[ == ]]", "set -x; printf -v W %q \"$V\"; [[ x == Kx\"$W\"Qz ]]",
     {{"", ""}, {"\\$\\'", "\\'"}}},
    {"printf -v %q in [[ =~ ]]", "set -x; printf -v W %q \"$V\"; [[ x =~ Kx\"$W\"Qz ]]",
     {{"", ""}, {"\\$'", "'"}}},
    {"printf -v %q in a word", "set -x; printf -v W %q \"$V\"; : Kx\"$W\"Qz",
     {{"", ""}, {"$'\\''", "'\\''"}}},
    {"declare -a", "set -x; declare -a A=(x Kx\"$V\"Qz)"},
    {"local -A", "f() { local -A L=([k]=Kx\"$V\"Qz); }; set -x; f"},
    {"declare -p of an array", "A=(x \"Kx${V}Qz\"); declare -p A"},
    {"declare -p", "W=\"Kx${V}Qz\"; declare -p W"},
    {"local", "f() { local L=\"Kx${V}Qz\"; }; set -x; f"},
    {"export", "set -x; export E=\"Kx${V}Qz\""},
};

// The text between the first Kx and the Qz after it.
std::string markedBody(const std::string& printed) {
  const std::size_t open = printed.find("Kx");
  const std::size_t close = printed.find("Qz", open);
  EXPECT_TRUE(open != std::string::npos && close != std::string::npos) << printed;
  if (open == std::string::npos || close == std::string::npos) return printed;
  return printed.substr(open + 2, close - open - 2);
}

// Where bash put a backslash before the password as typed (a password of
// one character, in a pattern), that backslash may stay beside the mask.
bool maskedWithin(const std::string& masked, const Construct& construct, bool backslashBefore) {
  const std::string mask(kMask);
  const std::size_t at = masked.find(mask);
  if (at == std::string::npos || masked.find(mask, at + 1) != std::string::npos) return false;
  std::string before = masked.substr(0, at);
  if (backslashBefore && before.ends_with('\\')) before.pop_back();
  const std::string after = masked.substr(at + mask.size());
  return std::ranges::any_of(construct.wrappers, [&](const auto& wrapper) {
    return wrapper.first.starts_with(before) && wrapper.second.ends_with(after);
  });
}

// bash is the oracle: in each construct, in the C and a UTF-8 locale, the
// password's form is masked as one run and only the construct's own
// quoting is left around it.
TEST(PasswordForms, MaskEveryConstructThatQuotesThePasswordItsOwnWay) {
  std::vector<std::string> passwords(std::begin(kPasswords), std::end(kPasswords));
  for (const char* more : {"Hunter2$ecret", "x", "$", "\xc3\xa4", "a.b*c+d?e(f)g[h]i{j}k|l^m$n\\o", "\x01\x7f",
                           "\xc3\xa4\x01\x7f", "\xc3(", "\xe6\x97", "\xed\xa0\x80", "\xc0\xaf",
                           "\xf5\x80\x80\x80", "\xf4\x90\x80\x80", "\xef\xbf\xbf", "\xc2\x85!",
                           "\xe2\x80\xa8", "\xf0\x9f\x98\x80'", "\xc3\x01\xc3"})
    passwords.emplace_back(more);
  for (const std::string& password : passwords) {
    const Masker masker = passwordMasker(password);
    for (const char* locale : {"C", "C.UTF-8"}) {
      for (const Construct& construct : kConstructs) {
        const ProgramRun r = runProgram({"env", "LC_ALL=" + std::string(locale), "V=" + password,
                                         "bash", "-c", construct.script},
                                        {.output = OutputMode::kCaptureCombined});
        const std::string body = markedBody(std::string(r.output.view()));
        const std::string masked = masker.mask(body);
        EXPECT_TRUE(maskedWithin(masked, construct, body.find("\\" + password) != std::string::npos))
            << testing::PrintToString(password) << " in " << locale << ", " << construct.name
            << ": printed " << testing::PrintToString(body) << ", masked "
            << testing::PrintToString(masked);
      }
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
