#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Stand-in alis: reads the configuration the way alis does and, instead of
# installing, works for some seconds printing what it would do, as alis's
# trace would, one line holding the password (the status line shows it
# masked). Like alis it mounts the new system's root on /mnt and leaves it
# mounted: a tmpfs of the sandbox's own mount namespace. The report is kept
# for the post-install stand-in to show, since the installer hides alis's
# output when it succeeds.
set -eu
source "$ALIS_CONF_FILE"
[ "$WARNING_CONFIRM" = false ]
step() { echo "==> $1"; sleep "${2:-1}"; }
step "Partitioning $DEVICE (GPT, $FILE_SYSTEM_TYPE)"
step "Creating ${#BTRFS_SUBVOLUMES_MOUNTPOINTS[@]} btrfs subvolumes"
echo "==> Mounting the new root on /mnt"
mount -t tmpfs velnar-new-root /mnt
step "Installing base system (1/3)"
step "Installing $KERNELS (2/3)"
step "Installing $DESKTOP_ENVIRONMENT desktop (3/3)"
echo "+ printf '%s\n' 'root:$ROOT_PASSWORD'"
sleep 2
step "Creating user $USER_NAME"
{
  echo "alis (stand-in) would install:"
  echo "  disk:       $DEVICE ($FILE_SYSTEM_TYPE, ${#BTRFS_SUBVOLUMES_MOUNTPOINTS[@]} subvolumes)"
  echo "  kernel:     $KERNELS"
  echo "  bootloader: $BOOTLOADER"
  echo "  desktop:    $DESKTOP_ENVIRONMENT, shell $CUSTOM_SHELL"
  echo "  user:       $USER_NAME (password set, not shown)"
  echo "  packages:   $(wc -l <alis-packages.conf) listed in alis-packages.conf"
} | tee ../alis-report.txt
