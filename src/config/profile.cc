// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/profile.h"

#include <variant>
#include <vector>

#include "base/files.h"
#include "base/text.h"

namespace {

// Turns a constant table of sections and keys into bash-style configuration text and writes it to
// alis.conf. The table is walked in order, and a value comes out as one quoted string, as a
// parenthesised list of quoted strings, or as an answer fetched from the installer record. Only
// the answers are escaped; table text goes out as it stands, so it must hold nothing that bash
// would interpret inside double quotes. The record has to be filled before rendering, since an
// unset answer still renders, as an empty pair of quotes.
enum class Slot { kDevice, kUsername, kPassword };

// A key's value: fixed text, a fixed list, or one of the operator's answers.
using List = std::vector<std::string_view>;
using Value = std::variant<std::string_view, List, Slot>;

// The views point at string literals in kProfile, which live as long as the program; a view of a
// temporary string would dangle. The name is written unquoted before the equals sign, so it must
// be a valid shell variable name.
struct Key {
  std::string_view name;
  Value value;
};

// The name ends up only in a comment line, so it may hold a blank, as "display driver" does, but
// not a line break, which would end the comment.
struct Section {
  std::string_view name;
  std::vector<Key> keys;
};

// Ends with an empty line because renderProfile puts one between sections but none before the
// first.
constexpr std::string_view kHeader =
    "# Velnar OS Installer Configuration\n"
    "# Based on alis configuration format\n"
    "\n";

// Reads top to bottom like the file it produces.
const std::vector<Section> kProfile = {
    {"init",
     {
         {"LOG_TRACE", "true"},
         {"LOG_FILE", "false"},
     }},
    {"partition",
     {
         {"DEVICE", Slot::kDevice},
         {"DEVICE_TRIM", "true"},
         {"LVM", "false"},
         {"LUKS_PASSWORD", ""},
         {"LUKS_PASSWORD_RETYPE", ""},
         {"FILE_SYSTEM_TYPE", "btrfs"},
         {"BTRFS_SUBVOLUMES_MOUNTPOINTS",
          List{"root,root,/", "home,home,/home", "var,var,/var", "snapshots,snapshots,/.snapshots"}},
         {"SWAP_SIZE", "4096"},
         {"PARTITION_MODE", "auto"},
         {"PARTITION_MOUNT_POINTS", List{"1=/boot", "2=/"}},
         {"GPT_AUTOMOUNT", "false"},
     }},
    {"install",
     {
         {"REFLECTOR", "true"},
         {"REFLECTOR_COUNTRIES", List{"United States"}},
         {"PACMAN_MIRROR", ""},
         {"PACMAN_PARALLEL_DOWNLOADS", "true"},
         {"KERNELS", "linux-hardened"},
         {"KERNELS_COMPRESSION", "zstd"},
         {"KERNELS_PARAMETERS", ""},
     }},
    {"aur",
     {
         {"AUR_PACKAGE", "paru-bin"},
     }},
    {"display driver",
     {
         {"DISPLAY_DRIVER", "auto"},
         {"KMS", "true"},
         {"FASTBOOT", "true"},
         {"FRAMEBUFFER_COMPRESSION", "true"},
         {"DISPLAY_DRIVER_DDX", "false"},
         {"VULKAN", "true"},
         {"DISPLAY_DRIVER_HARDWARE_VIDEO_ACCELERATION", "true"},
         {"DISPLAY_DRIVER_HARDWARE_VIDEO_ACCELERATION_INTEL", "intel-media-driver"},
     }},
    {"config",
     {
         {"TIMEZONE", "UTC"},
         {"LOCALES", List{"en_US.UTF-8 UTF-8"}},
         {"LOCALE_CONF", List{"LANG=en_US.UTF-8"}},
         {"KEYLAYOUT", "us"},
         {"KEYMODEL", ""},
         {"KEYVARIANT", ""},
         {"KEYOPTIONS", ""},
         {"KEYMAP", "us"},
         {"FONT", ""},
         {"FONT_MAP", ""},
         {"HOSTNAME", "velnar"},
         {"ROOT_PASSWORD", Slot::kPassword},
         {"ROOT_PASSWORD_RETYPE", Slot::kPassword},
     }},
    {"user",
     {
         {"USER_NAME", Slot::kUsername},
         {"USER_PASSWORD", Slot::kPassword},
         {"USER_PASSWORD_RETYPE", Slot::kPassword},
         {"ADDITIONAL_USERS", List{}},
     }},
    {"systemd-homed",
     {
         {"SYSTEMD_HOMED", "false"},
         {"SYSTEMD_HOMED_STORAGE", "directory"},
         {"SYSTEMD_HOMED_STORAGE_LUKS_TYPE", "ext4"},
     }},
    {"mkinitcpio",
     {
         {"HOOKS",
          "base udev autodetect microcode modconf kms keyboard keymap consolefont block btrfs "
          "filesystems fsck"},
         {"MODULES", ""},
         {"UKI", "false"},
         {"PLYMOUTH", "false"},
     }},
    {"bootloader",
     {
         {"BOOTLOADER", "systemd"},
         {"SECURE_BOOT", "false"},
     }},
    {"shell",
     {
         {"CUSTOM_SHELL", "zsh"},
     }},
    {"desktop",
     {
         {"DESKTOP_ENVIRONMENT", "cosmic"},
         {"DISPLAY_MANAGER", "auto"},
     }},
    {"packages",
     {
         {"PACKAGES_MULTILIB", "false"},
         {"PACKAGES_INSTALL", "true"},
         {"PACKAGES_PIPEWIRE", "true"},
     }},
    {"provision",
     {
         {"PROVISION", "false"},
     }},
    {"misc",
     {
         {"FWUPD", "false"},
         {"VAGRANT", "false"},
     }},
    {"systemd",
     {
         {"SYSTEMD_UNITS", "+systemd-timesyncd.service +apparmor.service"},
     }},
    {"reboot",
     {
         {"REBOOT", "false"},
     }},
};

// The view points into the installer's own string, so it holds only while that record lives and
// the field is unchanged; renderProfile uses it up within one expression.
std::string_view answerFor(Slot slot, const VelnarInstaller& installer) {
  switch (slot) {
    case Slot::kDevice:
      return installer.device;
    case Slot::kUsername:
      return installer.username;
    case Slot::kPassword:
      return installer.password;
  }
  // Reached only by a value outside the enumerators. Without a default case, the compiler can warn
  // about a new Slot that is not handled above.
  return {};
}

// Escapes nothing itself: the caller passes table literals as they are and answers through
// escapeForDoubleQuotes.
void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

std::string escapeForDoubleQuotes(std::string_view value) {
  std::string out;
  // A lower bound, since each escaped byte adds one more.
  out.reserve(value.size());
  for (const char c : value) {
    // For example, the four bytes a$b" come out as the six bytes a\$b\". Other bytes, line breaks
    // included, pass through unchanged.
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

std::string renderProfile(const VelnarInstaller& installer) {
  std::string out(kHeader);
  bool first = true;
  for (const Section& section : kProfile) {
    if (!first) out += '\n';
    first = false;
    out += "# ";
    out += section.name;
    out += '\n';
    for (const Key& key : section.keys) {
      out += key.name;
      out += '=';
      if (const auto* text = std::get_if<std::string_view>(&key.value)) {
        appendQuoted(out, *text);
      } else if (const auto* list = std::get_if<List>(&key.value)) {
        // Two items give ("1=/boot" "2=/"), and an empty list gives (), which bash reads as an
        // array without elements, as for ADDITIONAL_USERS.
        out += '(';
        bool firstItem = true;
        for (std::string_view item : *list) {
          if (!firstItem) out += ' ';
          firstItem = false;
          appendQuoted(out, item);
        }
        out += ')';
      } else {
        // The two other alternatives are ruled out above, so std::get cannot throw here. The
        // escaped copy is a temporary that lasts until appendQuoted has returned.
        appendQuoted(out, escapeForDoubleQuotes(answerFor(std::get<Slot>(key.value), installer)));
      }
      out += '\n';
    }
  }
  return out;
}

StepResult createTempConfig(const VelnarInstaller& installer) {
  // A fresh file renamed into place: a link or another user's file at
  // alis.conf is replaced, and nobody holding the old one open reads the
  // password.
  return replaceFile("alis.conf", renderProfile(installer), 0600);
}
