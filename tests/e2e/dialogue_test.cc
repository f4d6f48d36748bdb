// SPDX-License-Identifier: GPL-3.0-or-later
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "process/process.h"
#include "support/rows.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "support/transcript.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using DialogueTest = InstallerTest;

// Answer 2 picks the second disk, so the config must name /dev/sdb. A default of the first disk,
// or an index off by one, would show here.
TEST_F(DialogueTest, ShowsTheMenuAndConfirmsTheAnswers) {
  const InstallerRun r = run("2\nanna\nS3cret-pw\n");
  const std::string expected = kUntilAlis + kAlisStarted;
  // The run prints more after alis has started, so just the start is compared. With shorter output
  // substr returns what there is, and the comparison fails instead of throwing.
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(readFile(cwd() + "/alis.conf").find("DEVICE=\"/dev/sdb\"\n"), std::string::npos);
  expectSecretKept(r, "S3cret-pw");
}

// `tail` is what follows the disk prompt. `status` also decides how the output is judged: 0
// compares its beginning, anything else the whole of it.
struct OneDiskRow : Row {
  std::string answers;
  std::string tail;
  int status;
};

class OneDisk : public DialogueTest, public ::testing::WithParamInterface<OneDiskRow> {};

TEST_P(OneDisk, OffersOnlyOne) {
  // One whole disk and one partition of it. The partition gets no number in the menu, hence the
  // range 1-1 in the expected prompt.
  setStub("lsblk", "printf 'vda 8G disk \\nvda1 8G part /\\n'");
  const InstallerRun r = run(GetParam().answers);
  const std::string expected = kBanner + "Available disks:\n1. /dev/vda\nSelect disk (1-1): " + GetParam().tail;
  // An accepted answer lets the dialogue go on past `tail`, so the rest is left open. A refused
  // one ends the run, and any text after the error line would be a failure.
  if (GetParam().status == 0)
    EXPECT_TRUE(r.out.starts_with(expected)) << r.out;
  else
    EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OneDisk,
    ::testing::Values(OneDiskRow{{"first"}, "1\nanna\npw\n", "Enter username: ", 0},
                      OneDiskRow{{"second"}, "2\nanna\npw\n", "Error getting user input: invalid disk selection\n", 1}),
    rows::ByName());

// `answer` comes without its line end, which the test adds. The empty row therefore sends a bare
// newline, not an end of input.
struct AnswerRow : Row {
  std::string answer;
};

class BadDiskAnswer : public DialogueTest, public ::testing::WithParamInterface<AnswerRow> {};

TEST_P(BadDiskAnswer, IsRejected) {
  // Valid answers follow the bad one, so an installer that let it pass or asked again would carry
  // on with them and print more than the expected error.
  const InstallerRun r = run(GetParam().answer + "\nanna\npw\n");
  EXPECT_EQ(r.out, kTwoDiskMenu + "Error getting user input: invalid disk selection\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(pathExists(cwd() + "/alis.conf"));
}

// The menu has two disks, so 0 and 3 are the nearest values outside its range. 9223372036854775808
// is 2^63, one more than a signed 64-bit integer holds, and must be refused rather than wrap round
// or be clamped.
INSTANTIATE_TEST_SUITE_P(Answers, BadDiskAnswer,
                         ::testing::Values(AnswerRow{{"zero"}, "0"}, AnswerRow{{"negative"}, "-1"},
                                           AnswerRow{{"past_the_last"}, "3"}, AnswerRow{{"letter"}, "x"},
                                           AnswerRow{{"empty"}, ""}, AnswerRow{{"blank"}, " "},
                                           AnswerRow{{"overflow"}, "9223372036854775808"},
                                           AnswerRow{{"lone_sign"}, "+"}),
                         rows::ByName());

// `answers` is the whole input, line ends included, because the rows differ in where it stops.
// `tail` is the output after the disk prompt.
struct UnreadableRow : Row {
  std::string answers;
  std::string tail;
};

class UnreadableAnswer : public DialogueTest, public ::testing::WithParamInterface<UnreadableRow> {};

TEST_P(UnreadableAnswer, IsReported) {
  const InstallerRun r = run(GetParam().answers);
  EXPECT_EQ(r.out, kTwoDiskMenu + GetParam().tail);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(pathExists(cwd() + "/alis.conf"));
}

// An empty line and a missing one are told apart: "1\n\npw\n" has a blank user name and gives
// "unexpected newline", while "1\n" stops before it and gives "EOF". The prompts stand on one line
// in the expected text because the output holds no newline between them.
INSTANTIATE_TEST_SUITE_P(
    Answers, UnreadableAnswer,
    ::testing::Values(
        UnreadableRow{{"empty_user_name"}, "1\n\npw\n",
                      "Enter username: Error getting user input: failed to read username: unexpected newline\n"},
        UnreadableRow{{"no_user_name"}, "1\n", "Enter username: Error getting user input: failed to read username: EOF\n"},
        UnreadableRow{{"no_password"}, "1\nanna\n",
                      "Enter username: Enter password: Error getting user input: failed to read password: EOF\n"},
        UnreadableRow{{"empty_password"}, "1\nanna\n\n",
                      "Enter username: Enter password: "
                      "Error getting user input: failed to read password: unexpected newline\n"},
        // The second word of the user name must not become the password.
        UnreadableRow{{"second_word_of_the_user_name"}, "1\nanna smith\n",
                      "Enter username: Enter password: Error getting user input: failed to read password: EOF\n"}),
    rows::ByName());

// A second word on the password line is refused (see RefusedAnswer);
// blanks around the password are not.
TEST_F(DialogueTest, KeepsTheFirstWordOfTheDiskAndUserNameAnswers) {
  // The lines end in CR LF, so the carriage return has to be dropped as a blank too. Otherwise it
  // would end up in the password, and the quoted values looked for below would not match.
  const InstallerRun r = run("2 extra\r\nanna smith\r\n \tfirst \t\r\n");
  EXPECT_NE(r.out.find("Installing to /dev/sdb with user anna\n"), std::string::npos);
  EXPECT_EQ(r.status, 0);
  const std::string conf = readFile(cwd() + "/alis.conf");
  EXPECT_NE(conf.find("USER_NAME=\"anna\"\n"), std::string::npos);
  EXPECT_NE(conf.find("USER_PASSWORD=\"first\"\n"), std::string::npos);
  // The dropped word must not turn up under any key, neither joined to the user name nor taken as
  // the password.
  EXPECT_EQ(conf.find("smith"), std::string::npos);
  expectSecretKept(r, "first");
}

// The run meets the user and group files of a new base system in place of
// the live system's own.
class CredentialsTest : public DialogueTest {
 protected:
  void SetUp() override {
    DialogueTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so it has to
    // be asked for here before files are copied into a directory that may not be ready.
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(dir() + "/etc");
    fs::copy_file(FIXTURES_DIR "/base_passwd.txt", dir() + "/etc/passwd");
    fs::copy_file(FIXTURES_DIR "/base_group.txt", dir() + "/etc/group");
  }

  // The mounts are made when the run starts, so a test that wants other contents must write
  // dir()/etc/passwd and dir()/etc/group before it calls run(). The commands are joined by &&, and
  // a caller can append a further mount the same way. The paths stand in single quotes, so dir()
  // must not contain one.
  RunSetup onTheBaseSystem() const {
    return {.inside = "mount --bind '" + dir() + "/etc/passwd' /etc/passwd && mount --bind '" + dir() +
                      "/etc/group' /etc/group"};
  }

  // What bash reads back from alis.conf for `key`.
  std::string fromConfig(const std::string& key) {
    // After -c, "bash" becomes $0, the config $1 and the key $2. ${!2} expands the variable whose
    // name is in $2, so the key USER_NAME yields the value of USER_NAME. printf %s adds no
    // newline, which lets callers compare the value exactly. Standard error is captured as well,
    // so a complaint from bash would spoil the comparison instead of going unseen.
    const ProgramRun r = runProgram({realProgram("bash"), "-c", "source \"$1\" && printf %s \"${!2}\"",
                                     "bash", cwd() + "/alis.conf", key},
                                    {.output = OutputMode::kCaptureCombined});
    EXPECT_TRUE(r.ok()) << r.error();
    return std::string(r.output.view());
  }
};

// The system's limit counts the terminating null byte, which is no part of the name: a limit of
// 256 leaves 255 bytes.
const std::size_t kLongestName = static_cast<std::size_t>(::sysconf(_SC_LOGIN_NAME_MAX)) - 1;
const std::string kNotANameByte = " is not an ASCII letter, digit, \"_\", \".\" or \"-\"";
const std::string kPasswordPrompt = "Enter username: Enter password: Error getting user input: ";

// `user` and `password` are typed as separate lines after disk 2 is chosen, each without its line
// end.
struct RefusedRow : Row {
  std::string user;
  std::string password;
  std::string tail;  // after the disk prompt
};

// A bad name must be refused before the password is asked for, so the name rows expect no password
// prompt, while the password rows use the valid name anna and expect both prompts. The refused
// passwords begin with Kx7 and end with Qz9, marks that the test then looks for in the output.
std::vector<RefusedRow> refusedRows() {
  const auto name = [](const char* row, std::string answer, const std::string& why) {
    return RefusedRow{{row}, std::move(answer), "pw", "Enter username: Error getting user input: " + why + "\n"};
  };
  const auto password = [](const char* row, std::string answer, const std::string& why) {
    return RefusedRow{{row}, "anna", std::move(answer), kPasswordPrompt + why + "\n"};
  };
  // The limit is tried from just above: 3 + 507 + 3 = 513 bytes. The row with 506 filler bytes
  // among the accepted answers is exactly 512. The long row is 3 + (1048576 - 6) + 3, one
  // mebibyte.
  const std::string longer = "invalid password: longer than 512 bytes";
  const std::string twoWords = "failed to read password: more than one word on the line";
  // Blanks within the password split it whether they are a space, a tab or the three bytes e2 80
  // a8, which are U+2028 in UTF-8. The message names neither word, since both may be part of the
  // secret.
  return {
      name("user_of_the_base", "root",
           "invalid user name \"root\": the base system already has a user of that name"),
      name("group_of_the_base", "wheel",
           "invalid user name \"wheel\": the base system already has a group of that name"),
      name("group_users", "users",
           "invalid user name \"users\": the base system already has a group of that name"),
      name("leading_dash", "-anna", "invalid user name \"-anna\": it starts with \"-\""),
      name("digits_only", "1234", "invalid user name \"1234\": it is made only of digits"),
      name("dot", ".", "invalid user name \".\": \".\" and \"..\" are not names"),
      name("dot_dot", "..", "invalid user name \"..\": \".\" and \"..\" are not names"),
      name("semicolon", "a;b", "invalid user name \"a;b\": \";\"" + kNotANameByte),
      name("dollar_inside", "a$b", "invalid user name \"a$b\": \"$\" may stand only at its end"),
      name("umlaut", "j\xc3\xbcrgen", "invalid user name \"j\\xc3\\xbcrgen\": \"\\xc3\"" + kNotANameByte),
      name("invalid_utf8", "ann\xff", "invalid user name \"ann\\xff\": \"\\xff\"" + kNotANameByte),
      // Nothing raw reaches the terminal: this would turn its text red.
      name("escape_sequence", "an\x1b[31mna", "invalid user name \"an\\x1b[31mna\": \"\\x1b\"" + kNotANameByte),
      name("one_byte_too_long", std::string(kLongestName + 1, 'a'),
           "invalid user name: " + std::to_string(kLongestName + 1) + " bytes long, the system takes at most " +
               std::to_string(kLongestName)),
      name("a_mebibyte_long", std::string(1 << 20, 'a'),
           "invalid user name: 1048576 bytes long, the system takes at most " + std::to_string(kLongestName)),
      password("two_words", "Kx7 Qz9", twoWords),
      password("tab_inside", "Kx7\tQz9", twoWords),
      password("line_separator_inside", "Kx7\xe2\x80\xa8Qz9", twoWords),
      password("513_bytes", "Kx7" + std::string(507, 'q') + "Qz9", longer),
      password("a_mebibyte", "Kx7" + std::string((1 << 20) - 6, 'q') + "Qz9", longer),
  };
}

// A group of the base system with a long member list, and a user and a
// group whose password field is megabytes long: the names are found as
// before, in time linear in the files' size (glibc's reader takes about
// ten seconds of CPU over the member list, some over each password field).
TEST_F(CredentialsTest, ReadsALongMemberListOnce) {
  std::string crowd = "crowd:x:2000:";
  // The list comes to about 3 MB: 400000 names of one "m" and up to six digits, with commas
  // between them.
  for (int i = 0; i < 400000; ++i) crowd += (i == 0 ? "m" : ",m") + std::to_string(i);
  const std::string longHash(12 << 20, 'h');
  // The crowded line stands first, so looking up wheel, after or hashed has to get past it. The
  // name hashed stands before its own 12 MiB field, and must be found although the rest of the
  // line is huge.
  writeFile(dir() + "/etc/group", crowd + "\n" + readFile(FIXTURES_DIR "/base_group.txt") + "after:x:2001:\n" +
                                      "hashed:" + longHash + ":2002:\n");
  writeFile(dir() + "/etc/passwd",
            readFile(FIXTURES_DIR "/base_passwd.txt") + "longpw:" + longHash + ":3000:3000::/:/bin/sh\n");
  const std::string usage = dir() + "/usage";
  for (const std::string name : {"crowd", "wheel", "after", "hashed", "longpw"}) {
    const InstallerRun r = run("2\n" + name + "\npw\n",
                               {.inside = onTheBaseSystem().inside,
                                .wrapper = {dir() + "/bin/probe", "peak", usage, "--"}});
    // longpw is the one name of the five that was added to the passwd file. The others are groups,
    // and the message has to say which kind matched.
    EXPECT_EQ(r.out, kTwoDiskMenu + "Enter username: Error getting user input: invalid user name \"" + name +
                         "\": the base system already has a " + (name == "longpw" ? "user" : "group") +
                         " of that name\n");
    // The probe leaves two numbers on separate lines: the peak memory, then the CPU time in
    // milliseconds. The second is taken here; LongUserNameLine uses the first.
    const std::string figures = readFile(usage);
    EXPECT_LE(std::stol(figures.substr(figures.find('\n') + 1)), 1000) << name << ": ms of CPU";
  }
  // A name that is in neither file can be accepted only after both have been searched to the end,
  // so this run goes past all the long lines and must still succeed.
  const InstallerRun r = run("2\nanna\npw\n", onTheBaseSystem());
  EXPECT_EQ(r.status, 0) << r.out;
}

// A FIFO in place of either file once held the dialogue for good, open(2)
// waiting for a writer, with the password still to be typed and echoed.
// Now the run ends at once, naming the file; `timeout` only keeps a hang
// from holding the suite.
TEST_F(CredentialsTest, EndsTheRunWhenANameFileIsNotARegularFile) {
  ASSERT_EQ(::mkfifo((dir() + "/fifo").c_str(), 0644), 0);
  for (const std::string file : {"/etc/passwd", "/etc/group"}) {
    // The FIFO is mounted over one of the two paths after the regular files are in place, so the
    // other file stays readable and the message must name the right one.
    const InstallerRun r =
        run("2\nanna\npw\n", {.inside = onTheBaseSystem().inside + " && mount --bind '" + dir() + "/fifo' " + file,
                              .wrapper = {realProgram("timeout"), "-s", "KILL", "60"}});
    EXPECT_EQ(r.out, kTwoDiskMenu + "Enter username: Error getting user input: failed to check username: " + file +
                         " is not a regular file\n");
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_FALSE(pathExists(cwd() + "/alis.conf")) << file;
  }
}

// Whether glibc's own reader finds `name` in `path`: the judge of the
// names the installer finds.
template <typename Entry, typename Name>
bool glibcFinds(const std::string& path, const std::string& name, Entry* (*next)(std::FILE*),
                Name Entry::*field) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  // `next` is the glibc function that steps through the file and `field` the member holding the
  // name, so one body serves users and groups. Each entry lies in storage that the next call
  // overwrites, which is why the names are compared inside the loop and no entry is kept.
  bool found = false;
  while (const Entry* entry = next(file)) found = found || name == entry->*field;
  std::fclose(file);
  return found;
}

// Lines of every shape, glibc's reader skipping some as malformed: the
// installer refuses a name exactly where glibc (and with it useradd, which
// accepts a name on a line glibc skips) finds it.
TEST_F(CredentialsTest, FindsTheNamesGlibcFinds) {
  const std::string passwd = dir() + "/etc/passwd";
  const std::string group = dir() + "/etc/group";
  // About 690 kB of text, used below both as a login shell and as a member list, so that long
  // lines are tried in well-formed and malformed entries.
  std::string members;
  for (int i = 0; i < 100000; ++i) members += (i == 0 ? "m" : ",m") + std::to_string(i);
  // The s suffix makes the joined literals one std::string that keeps its embedded null bytes; as
  // a plain C string the text would end at "nul". The last line has no newline on purpose, to try
  // an entry ended by the end of the file.
  writeFile(passwd, readFile(FIXTURES_DIR "/base_passwd.txt") +
                        "nocolon\nemptyrest:\nonlypw:x\nbaduid:x:abc:0::/:/bin/sh\n"
                        "emptyuid:x::0::/:/bin/sh\nfourfields:x:1:1\nsevencolons:x:1:1:::\n"
                        "extra:x:1:1::/:/bin/sh:more\n \tindented:x:1:1::/:\n#commented:x:1:1::/:\n"
                        "\nnegative:x:-1:1::/:\nspaced:x:1 :1::/:\nhuge:x:99999999999:1::/:\n"
                        "crlf:x:1:1::/:/bin/sh\r\nbadgid:x:1:x::/:\nplus:x:+1:1::/:\n"
                        "nul\0after:x:1:1::/:\nnulinside:x:1:1::/:/bin\0sh\n"s +
                        "longshell:x:1:1::/:" + members + "\nlastline:x:1:1::/:");
  // gcrowd and gbadcrowd carry the same long list, but the second has "y" for its group number. A
  // reader that takes the name before it has checked the number would differ from glibc there.
  writeFile(group, readFile(FIXTURES_DIR "/base_group.txt") +
                       "gnocolon\ngonlypw:x\ngbadgid:x:abc:\ngnomembers:x:1\ngemptygid:x::\n"
                       "gextra:x:1:a:b\n  gindented:x:1:\n#gcommented:x:1:\ngcrowd:x:1:" + members +
                       "\ngbadcrowd:x:y:" + members + "\nglast:x:1:");
  // Names are given bare: "indented" without the blanks before it, "commented" without its "#",
  // "nul" as the part before the null byte. root and wheel come from the unchanged base files.
  const char* names[] = {"nocolon",   "emptyrest",  "onlypw",    "baduid",     "emptyuid",
                         "fourfields", "sevencolons", "extra",    "indented",   "commented",
                         "negative",  "spaced",     "huge",      "crlf",       "badgid",
                         "plus",      "nul",        "nulinside", "longshell",  "lastline",
                         "gnocolon",  "gonlypw",    "gbadgid",   "gnomembers", "gemptygid",
                         "gextra",    "gindented",  "gcommented", "gcrowd",    "gbadcrowd",
                         "glast",     "root",       "wheel"};
  for (const std::string name : names) {
    // A name in front of :: is looked up among types and namespaces, not variables, so passwd::
    // means the struct from <pwd.h> although a local string has the same name. The same holds for
    // group below.
    const bool user = glibcFinds(passwd, name, ::fgetpwent, &passwd::pw_name);
    const bool inGroup = glibcFinds(group, name, ::fgetgrent, &group::gr_name);
    const InstallerRun r = run("2\n" + name + "\npw\n", onTheBaseSystem());
    const std::string refusal = "Enter username: Error getting user input: invalid user name \"" + name +
                                "\": the base system already has a ";
    // Users come first: a name that glibc finds in both files must be reported as a user. One
    // found in neither has to pass, which the exit status shows.
    if (user)
      EXPECT_EQ(r.out, kTwoDiskMenu + refusal + "user of that name\n");
    else if (inGroup)
      EXPECT_EQ(r.out, kTwoDiskMenu + refusal + "group of that name\n");
    else
      EXPECT_EQ(r.status, 0) << name << ": " << r.out;
  }
}

const char* const kSanitizerAddressSpace =
    "AddressSanitizer reserves more address space than the limit leaves";

// Memory that runs out in the dialogue (here, copying a disk name of 100 MB
// from lsblk's listing under an address-space limit) ends the run with its
// failure line, not an abort.
TEST_F(DialogueTest, EndsWithItsFailureLineWhenMemoryRunsOut) {
  if (VELNAR_SANITIZED) GTEST_SKIP() << kSanitizerAddressSpace;
  // tr writes no newline, so the 100000000 letters and " 8G disk" form a single row with a huge
  // disk name.
  setStub("lsblk", "head -c 100000000 /dev/zero | tr '\\0' A; echo ' 8G disk'");
  const InstallerRun r =
      run("1\nanna\npw\n", {.wrapper = {"sh", "-c", "ulimit -v 250000 && exec \"$@\"", "sh"}});
  // The menu heading is absent, so the failure must come while the disks are gathered, before any
  // of the list is printed.
  EXPECT_EQ(r.out, kBanner + "Error getting user input: Cannot allocate memory\n");
  EXPECT_EQ(r.status, 1);
}

// A line of the base system's files that names someone else is passed
// over in fixed memory: under an address-space limit below its size, a
// name on a later line is still found.
TEST_F(CredentialsTest, PassesOverALongLineInFixedMemory) {
  if (VELNAR_SANITIZED) GTEST_SKIP() << kSanitizerAddressSpace;
  // 64 MiB is 67108864 bytes, while the limit of 40000 KiB set below is 40960000, so the field
  // cannot be held in memory as a whole.
  const std::string longField(64 << 20, 'm');
  writeFile(dir() + "/etc/group", readFile(FIXTURES_DIR "/base_group.txt") + "crowd:x:2000:" + longField +
                                      "\nafter:x:2001:\n");
  // Here the long text is the comment field in the middle of the line, with the home directory and
  // shell after it; in the group file it is the member list at the end. The name looked for stands
  // on the following line in both.
  writeFile(dir() + "/etc/passwd", readFile(FIXTURES_DIR "/base_passwd.txt") + "long:x:3000:3000:" + longField +
                                       ":/:/bin/sh\nlater:x:3001:3001::/:/bin/sh\n");
  for (const auto& [name, kind] : {std::pair{"after", "group"}, std::pair{"later", "user"}}) {
    const InstallerRun r = run("2\n" + std::string(name) + "\npw\n",
                               {.inside = onTheBaseSystem().inside,
                                .wrapper = {"sh", "-c", "ulimit -v 40000 && exec \"$@\"", "sh"}});
    EXPECT_EQ(r.out, kTwoDiskMenu + "Enter username: Error getting user input: invalid user name \"" + name +
                         "\": the base system already has a " + kind + " of that name\n");
  }
}

struct LongLineRow : Row {
  char byte;
};

class LongUserNameLine : public DialogueTest, public ::testing::WithParamInterface<LongLineRow> {};

// A user-name line of 32 MiB of one byte is read in fixed memory, also of
// a byte that may start a multi-byte blank and so asks for the bytes after
// it: under an address-space limit below the line's size the run still
// ends with its own failure line, and its peak stays far below the line.
TEST_P(LongUserNameLine, IsReadInFixedMemory) {
  if (VELNAR_SANITIZED) GTEST_SKIP() << kSanitizerAddressSpace;
  // 32 MiB is 32768 KiB. The bound on the peak below, 16384 KiB, is half of that, so a reader that
  // kept the whole line would fail the test.
  constexpr std::size_t kLine = std::size_t{32} << 20;
  const std::string peak = dir() + "/peak";
  const InstallerRun r =
      run("2\n" + std::string(kLine, GetParam().byte) + "\nanna\npw\n",
          {.wrapper = {dir() + "/bin/probe", "peak", peak, "--", "sh", "-c",
                       "ulimit -v 40000 && exec \"$@\"", "sh"}});
  // The full length has to be reported, so bytes are still counted after the reader has stopped
  // keeping them. A lead byte without its proper followers counts as one byte of the name.
  EXPECT_EQ(r.out, kTwoDiskMenu + "Enter username: Error getting user input: invalid user name: " +
                       std::to_string(kLine) + " bytes long, the system takes at most " +
                       std::to_string(kLongestName) + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_LE(std::stol(readFile(peak)), 16 * 1024) << "KiB at the peak";
}

// These are the lead bytes of blanks in UTF-8: C2 begins U+00A0, E1 begins U+1680, E2 begins
// U+2003 and E3 begins U+3000. The letter a is the plain case, which needs no look ahead.
INSTANTIATE_TEST_SUITE_P(Bytes, LongUserNameLine,
                         ::testing::Values(LongLineRow{{"a"}, 'a'}, LongLineRow{{"C2"}, '\xc2'},
                                           LongLineRow{{"E1"}, '\xe1'}, LongLineRow{{"E2"}, '\xe2'},
                                           LongLineRow{{"E3"}, '\xe3'}),
                         rows::ByName());

class RefusedAnswer : public CredentialsTest, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(RefusedAnswer, EndsTheRunBeforeAnythingIsWritten) {
  const RefusedRow& c = GetParam();
  const InstallerRun r = run("2\n" + c.user + "\n" + c.password + "\n", onTheBaseSystem());
  EXPECT_EQ(r.out, kTwoDiskMenu + c.tail);
  EXPECT_EQ(r.status, 1);
  // "qqqq" catches the middle of the long passwords, in case a message shows a cut-out piece with
  // neither end mark in it.
  for (const char* piece : {"Kx7", "Qz9", "qqqq"}) EXPECT_EQ(r.out.find(piece), std::string::npos) << piece;
  EXPECT_FALSE(pathExists(cwd() + "/alis.conf"));
  EXPECT_FALSE(pathExists(afterTmp() + "/velnar-username"));
  EXPECT_FALSE(pathExists(cwd() + "/alis/alis-packages.conf"));
  EXPECT_FALSE(pathExists(afterMnt() + "/velnar-post-install.sh"));
  // The whole log is compared: nothing but the user check and the disk listing may have been
  // started before the refusal.
  EXPECT_EQ(readFile(records() + "/calls.log"), "id -u\nlsblk -o NAME,SIZE,TYPE,MOUNTPOINT -n -l\n");
}

INSTANTIATE_TEST_SUITE_P(Answers, RefusedAnswer, ::testing::ValuesIn(refusedRows()), rows::ByName());

// The lines as typed are kept apart from the values as taken, because blanks around a password are
// dropped while those values must match exactly.
struct AcceptedRow : Row {
  std::string userLine;
  std::string passwordLine;
  std::string user;      // as taken
  std::string password;  // as taken
};

std::vector<AcceptedRow> acceptedRows() {
  const auto name = [](const char* row, const std::string& answer) {
    return AcceptedRow{{row}, answer, "Kx7-pw", answer, "Kx7-pw"};
  };
  // The line and the expected value are given separately for the row with blanks around the
  // password. A password may hold bytes that are not ASCII, or not even UTF-8, and is kept byte
  // for byte; such bytes in a user name are refused.
  const auto password = [](const char* row, const std::string& line, const std::string& taken) {
    return AcceptedRow{{row}, "anna", line, "anna", taken};
  };
  return {
      name("uppercase", "Anna"),
      name("leading_digit", "0anna"),
      name("dot_inside", "an.na"),
      name("leading_dot", ".anna"),
      name("dollar_at_the_end", "anna$"),
      name("underscore_and_dash", "_an-na_"),
      // The machine the tests run on may have one; the base system has not.
      name("user_of_the_live_system_only", "sync"),
      name("longer_than_32_bytes", std::string(40, 'a')),
      name("the_longest", std::string(kLongestName, 'a')),
      password("blanks_around", " \t Kx7-pw \t ", "Kx7-pw"),
      password("512_bytes", "Kx7" + std::string(506, 'q') + "Qz9", "Kx7" + std::string(506, 'q') + "Qz9"),
      password("not_ascii", "Kx7\xc3\xa4\xffQz9", "Kx7\xc3\xa4\xffQz9"),
  };
}

class AcceptedAnswer : public CredentialsTest, public ::testing::WithParamInterface<AcceptedRow> {};

TEST_P(AcceptedAnswer, IsInstalledAsTyped) {
  const AcceptedRow& c = GetParam();
  const InstallerRun r = run("2\n" + c.userLine + "\n" + c.passwordLine + "\n", onTheBaseSystem());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Installing to /dev/sdb with user " + c.user + "\n"), std::string::npos) << r.out;
  // Reading the values back through bash tests the quoting in the config as well: "anna$" or a
  // password with the byte ff must come out of `source` unchanged.
  EXPECT_EQ(fromConfig("USER_NAME"), c.user);
  EXPECT_EQ(fromConfig("USER_PASSWORD"), c.password);
  EXPECT_EQ(fromConfig("ROOT_PASSWORD"), c.password);
  // The file must hold the bare name; a newline at its end would fail this comparison.
  EXPECT_EQ(readFile(afterTmp() + "/velnar-username"), c.user);
  expectSecretKept(r, c.password);
}

INSTANTIATE_TEST_SUITE_P(Answers, AcceptedAnswer, ::testing::ValuesIn(acceptedRows()), rows::ByName());

struct ListingRow : Row {
  std::string lsblk;
  std::string line;
};

class DiskDiscoveryFailure : public DialogueTest, public ::testing::WithParamInterface<ListingRow> {};

TEST_P(DiskDiscoveryFailure, IsReported) {
  setStub("lsblk", GetParam().lsblk);
  // The answers are good ones, so the failure can come from nothing but the listing, and no menu
  // or prompt may appear before it.
  const InstallerRun r = run("1\nanna\npw\n");
  EXPECT_EQ(r.out, kBanner + GetParam().line);
  EXPECT_EQ(r.status, 1);
}

// The first row prints a usable disk and then exits with 32: the exit status must outweigh the
// output, and what lsblk wrote to standard error is not repeated. In the others lsblk succeeds,
// but loop devices, optical drives and blank lines do not count as disks.
INSTANTIATE_TEST_SUITE_P(
    Listings, DiskDiscoveryFailure,
    ::testing::Values(ListingRow{{"failed_lsblk"}, "echo 'sda 1G disk'; echo 'lsblk: boom' >&2; exit 32",
                                 "Error getting user input: failed to detect disks: exit status 32\n"},
                      ListingRow{{"no_whole_disk"}, "printf 'loop0 1G loop \\nsr0 1G rom \\n'",
                                 "Error getting user input: no disks detected\n"},
                      ListingRow{{"white_space_only"}, "printf '\\n  \\n'",
                                 "Error getting user input: no disks detected\n"}),
    rows::ByName());

}  // namespace
