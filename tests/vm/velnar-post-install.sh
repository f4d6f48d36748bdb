#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The guest's post-install script: it reports where it runs from, for the
# guest's checks to judge. Which filesystem holds this very file, and what
# is mounted on /mnt and /mnt/boot, as the kernel sees them. Where a system
# was installed it marks it through arch-chroot, naming the copy that ran.
set -euo pipefail
self=$(readlink -f "${BASH_SOURCE[0]}")
echo "post-install: mnt $(findmnt -rn -o SOURCE,FSTYPE --mountpoint /mnt || echo none)"
echo "post-install: boot $(findmnt -rn -o SOURCE,FSTYPE --mountpoint /mnt/boot || echo none)"
echo "post-install: self $self on $(findmnt -rn -o TARGET,SOURCE --target "$self")"
echo "post-install: user $(cat /tmp/velnar-username)"
if [ -x /mnt/usr/bin/bash ]; then
  arch-chroot /mnt bash -c 'echo "$1" >/etc/velnar-post-install' - "post-install from $self"
  echo "post-install: marked /etc/velnar-post-install"
fi
