#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Stand-in alis: reads the configuration the way alis does and reports what
# it would install, instead of installing. The report is kept for the
# post-install stand-in to show, since the installer hides alis's output
# when it succeeds.
set -eu
source "$ALIS_CONF_FILE"
[ "$WARNING_CONFIRM" = false ]
{
  echo "alis (stand-in) would install:"
  echo "  disk:       $DEVICE ($FILE_SYSTEM_TYPE, ${#BTRFS_SUBVOLUMES_MOUNTPOINTS[@]} subvolumes)"
  echo "  kernel:     $KERNELS"
  echo "  bootloader: $BOOTLOADER"
  echo "  desktop:    $DESKTOP_ENVIRONMENT, shell $CUSTOM_SHELL"
  echo "  user:       $USER_NAME (password set, not shown)"
  echo "  packages:   $(wc -l <alis-packages.conf) listed in alis-packages.conf"
} | tee ../alis-report.txt
