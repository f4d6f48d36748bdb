#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The guest's stand-in alis: does what alis does, for real and in alis's
# order, with every setting taken from ALIS_CONF_FILE. It traces as alis
# does with LOG_TRACE, checks that each password equals its retype, zaps
# DEVICE and then wipes it (as alis: sgdisk --zap-all, then wipefs -a -f),
# partitions it (ESP and root, as PARTITION_MOUNT_POINTS says), formats
# both, mounts root on /mnt and the ESP on /mnt/boot. Where the guest has
# pacstrap (the row that boots the result) it goes on as alis does: the
# swap file, pacstrap from the guest's repository, genfstab -U, the
# configuration files, both passwords, the user, systemd-boot and its
# entries. It leaves the new root mounted, as alis does. What it did goes
# to /run/alis-report for the guest's checks, since the installer drops
# the output of a run that succeeds.
set -euo pipefail
report=/run/alis-report
[ "${WARNING_CONFIRM:-}" = false ] || { echo "alis: WARNING_CONFIRM is not false"; exit 1; }
# shellcheck source=/dev/null
source "${ALIS_CONF_FILE:?}"
[ "${LOG_TRACE:-}" != true ] || set -o xtrace
[[ "$ROOT_PASSWORD" == "$ROOT_PASSWORD_RETYPE" ]] || { echo "alis: root passwords differ"; exit 1; }
[[ "$USER_PASSWORD" == "$USER_PASSWORD_RETYPE" ]] || { echo "alis: user passwords differ"; exit 1; }
dev=${DEVICE:?}
echo "alis: device $dev" >"$report"

case $dev in
  *[0-9]) part=${dev}p ;;
  *) part=$dev ;;
esac

sgdisk --zap-all "$dev"
wipefs -a -f "$dev"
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

root_subvolume=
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
    root_subvolume=$name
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

# The rest needs a repository, which only the guest of the row that boots
# the result has.
command -v pacstrap >/dev/null || exit 0

# No swap subvolume in the profile: a file in the root subvolume, written
# from /dev/zero. btrfs takes swap only in a file that is not copy-on-write.
if [ -n "${SWAP_SIZE:-}" ]; then
  swapfile=/swapfile
  start=$SECONDS
  touch "/mnt$swapfile"
  [ "$fs" != btrfs ] || chattr +C "/mnt$swapfile"
  dd if=/dev/zero of="/mnt$swapfile" bs=1M count="$SWAP_SIZE" oflag=direct status=none
  chmod 600 "/mnt$swapfile"
  mkswap "/mnt$swapfile"
  swapon "/mnt$swapfile"
  echo "alis: swap file $swapfile of $SWAP_SIZE MiB in $((SECONDS - start)) s" >>"$report"
fi

start=$SECONDS
packages=(base base-devel linux linux-firmware)
[ "$fs" != btrfs ] || packages+=(btrfs-progs)
pacstrap /mnt "${packages[@]}"
for kernel in $KERNELS; do
  pacstrap /mnt "$kernel" "$kernel-headers"
done
echo "alis: pacstrap in $((SECONDS - start)) s" >>"$report"

# genfstab takes the UUIDs from udev's database. The live system's udev
# catches up with what mkfs wrote when it has the time; a loaded emulated
# machine may not have given it that yet, which is the machine's lag, not
# alis's doing.
udevadm trigger --action=change --subsystem-match=block
udevadm settle --timeout=30
genfstab -U /mnt >>/mnt/etc/fstab
arch-chroot /mnt ln -s -f "/usr/share/zoneinfo/$TIMEZONE" /etc/localtime
for locale in "${LOCALES[@]}"; do
  echo "$locale" >>/mnt/etc/locale.gen
done
printf '%s\n' "${LOCALE_CONF[@]}" >/mnt/etc/locale.conf
echo "KEYMAP=$KEYMAP" >/mnt/etc/vconsole.conf
echo "$HOSTNAME" >/mnt/etc/hostname

printf '%s\n%s\n' "$ROOT_PASSWORD" "$ROOT_PASSWORD" | arch-chroot /mnt passwd
arch-chroot /mnt useradd -m -G wheel,storage,optical -s /bin/bash "$USER_NAME"
printf '%s\n%s\n' "$USER_PASSWORD" "$USER_PASSWORD" | arch-chroot /mnt passwd "$USER_NAME"

if [ "$BOOTLOADER" = systemd ]; then
  arch-chroot /mnt bootctl install
  uuid=$(blkid -s UUID -o value "$root")
  options="root=UUID=$uuid rw"
  [ -z "$root_subvolume" ] || options="root=UUID=$uuid rootflags=subvol=$root_subvolume rw"
  mkdir -p /mnt/boot/loader/entries
  printf '%s\n' "# alis" "timeout 5" "default archlinux.conf" "editor 0" >/mnt/boot/loader/loader.conf
  printf '%s\n' "title Arch Linux" "linux /vmlinuz-linux" "initrd /initramfs-linux.img" \
    "options $options${KERNELS_PARAMETERS:+ $KERNELS_PARAMETERS}" >/mnt/boot/loader/entries/archlinux.conf
  for kernel in $KERNELS; do
    printf '%s\n' "title Arch Linux ($kernel)" "linux /vmlinuz-$kernel" "initrd /initramfs-$kernel.img" \
      "options $options${KERNELS_PARAMETERS:+ $KERNELS_PARAMETERS}" >"/mnt/boot/loader/entries/archlinux-$kernel.conf"
  done
fi
echo "alis: installed, shell /bin/bash for $USER_NAME" >>"$report"
