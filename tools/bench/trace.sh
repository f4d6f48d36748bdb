#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints a bash trace (set -x on standard error) of a script shaped like an
# install run: package installs, chroot commands, config edits, and now and
# then the password, as a traced installer shows it. The seed of the
# masking benchmark's trace row; the same on every run.
# Usage: trace.sh PASSWORD ROUNDS
password=$1
rounds=$2
arch-chroot() { :; }
pacman_install() { arch-chroot /mnt pacman -Syu --noconfirm --needed "$@"; }
sed_edit() { :; }
chpasswd_in() { :; }
exec 2>&1 >/dev/null
set -x
PS4='+ '
packages=(linux-hardened btrfs-progs cosmic-session zsh apparmor networkmanager pipewire
  systemd-resolvconf reflector base-devel)
for ((i = 1; i <= rounds; i++)); do
  package=${packages[i % ${#packages[@]}]}
  echo "==> Installing $package ($i/$rounds)"
  pacman_install "$package"
  sed_edit -i "s/^#Color/Color/;s/^#ParallelDownloads = 5/ParallelDownloads = 10/" \
    /mnt/etc/pacman.conf
  if [ -d "/mnt/etc/systemd/system/multi-user.target.wants" ]; then :; fi
  arch-chroot /mnt systemctl enable "$package.service" --quiet
  arch-chroot /mnt /usr/bin/bash -c \
    "btrfs subvolume snapshot -r /mnt/@ /mnt/@snapshots/boot-$i && bootctl --esp-path=/boot update"
  mount -o "subvol=@$package,compress=zstd,noatime" /dev/sdb2 "/mnt/var/cache/$package" 2>/dev/null
  case $((i % 40)) in
    0) chpasswd_in "root:$password" ;;
    20) USER_PASSWORD="$password" ;;
  esac
done
