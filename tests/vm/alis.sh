#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The guest's stand-in alis: does to the disk what alis does, for real, and
# nothing else. It reads DEVICE, FILE_SYSTEM_TYPE, the subvolumes and the
# partition mount points from ALIS_CONF_FILE, zaps and partitions DEVICE
# (ESP and root), formats both, mounts root on /mnt and the ESP on
# /mnt/boot and leaves them mounted, as alis does. What it chose goes to
# /run/alis-report for the guest's checks, since the installer drops the
# output of a run that succeeds.
set -euo pipefail
report=/run/alis-report
[ "${WARNING_CONFIRM:-}" = false ] || { echo "alis: WARNING_CONFIRM is not false"; exit 1; }
# shellcheck source=/dev/null
source "${ALIS_CONF_FILE:?}"
dev=${DEVICE:?}
echo "alis: device $dev" >"$report"

case $dev in
  *[0-9]) part=${dev}p ;;
  *) part=$dev ;;
esac

# Without --force wipefs opens the disk exclusively: a disk holding a
# mounted partition is refused here, before any byte of it is written.
wipefs --all "$dev"
sgdisk --zap-all "$dev"
sgdisk --new=1:0:+40M --typecode=1:ef00 --new=2:0:0 --typecode=2:8300 "$dev"
for p in "${part}1" "${part}2"; do
  for _ in $(seq 50); do [ -b "$p" ] && break; sleep 0.1; done
  [ -b "$p" ] || { echo "alis: $p did not appear"; exit 1; }
done

mkfs.fat -F 32 -n ESP "${part}1"

fs=$FILE_SYSTEM_TYPE
if [ "$fs" = btrfs ] && ! { modprobe btrfs 2>/dev/null; grep -qw btrfs /proc/filesystems; }; then
  echo "alis: no btrfs in this kernel, ext4 instead" | tee -a "$report"
  fs=ext4
fi
root=
boot=
for entry in "${PARTITION_MOUNT_POINTS[@]}"; do
  case ${entry#*=} in
    /) root=${part}${entry%%=*} ;;
    /boot) boot=${part}${entry%%=*} ;;
  esac
done
[ -n "$root" ] && [ -n "$boot" ] || { echo "alis: PARTITION_MOUNT_POINTS names no / or /boot"; exit 1; }

if [ "$fs" = btrfs ]; then
  mkfs.btrfs -f --nodiscard -L root "$root"
  mount "$root" /mnt
  for entry in "${BTRFS_SUBVOLUMES_MOUNTPOINTS[@]}"; do
    btrfs subvolume create "/mnt/${entry%%,*}"
  done
  umount /mnt
  # The subvolume for / first, then the others inside it.
  for entry in "${BTRFS_SUBVOLUMES_MOUNTPOINTS[@]}"; do
    IFS=, read -r name _ point <<<"$entry"
    [ "$point" = / ] || continue
    mount -o "subvol=$name" "$root" /mnt
  done
  for entry in "${BTRFS_SUBVOLUMES_MOUNTPOINTS[@]}"; do
    IFS=, read -r name _ point <<<"$entry"
    [ "$point" != / ] || continue
    mkdir -p "/mnt$point"
    mount -o "subvol=$name" "$root" "/mnt$point"
  done
else
  mkfs.ext4 -q -F -E nodiscard -L root "$root"
  mount "$root" /mnt
fi
mkdir -p /mnt/boot
mount "$boot" /mnt/boot
echo "alis: $fs on $root, vfat on $boot" >>"$report"
