# SPDX-License-Identifier: GPL-3.0-or-later
# What tools/check-alis adds to the shared guest (tools/vm/guest.sh), in
# the archive unpacked over its base: the probe's /init, the installer,
# the tree, the tools alis uses that the base lacks, the recording
# wrappers and the new root the pacstrap stand-in leaves.

probe_programs=(swapoff mountpoint realpath dd blkid chattr lsattr fallocate chroot e2label genfstab)
# Called through /opt/probe/bin/tool, which records them.
probe_tools=(lsblk findmnt sgdisk sfdisk parted fdisk gdisk cfdisk wipefs blkdiscard blockdev mkswap swapon swapoff
             cryptsetup pvcreate vgcreate lvcreate mkfs mkfs.btrfs mkfs.ext2 mkfs.ext3 mkfs.ext4 mkfs.vfat
             mkfs.fat mkfs.msdos mkfs.xfs mkfs.f2fs btrfs mount umount partprobe udevadm dd chattr
             fallocate e2label pacstrap pacman pacman-key arch-chroot genfstab reflector curl wget ping
             loadkeys setfont timedatectl hwclock localectl systemctl iwctl git)
# The commands of the new system that alis runs in arch-chroot.
probe_recorded=(bootctl mkinitcpio useradd usermod groupadd chpasswd passwd locale-gen systemctl
                grub-install grub-mkconfig efibootmgr pacman pacman-key hwclock localectl timedatectl
                mkinitcpio fwupdmgr)

probe_add_tools() {  # ROOT
  local r=$1 p t path
  for p in "${probe_programs[@]}"; do
    path=$(command -v "$p") || continue
    [ ! -e "$r/usr/bin/$p" ] || continue
    if [ "$(head -c 2 "$path")" = '#!' ]; then vm_copy_file "$r" "$path" "$p"; else
      vm_add_program "$r" "$p"
    fi
  done
  # mkfs.fat converts its label through the DOS code page.
  local gconv=/usr/lib/x86_64-linux-gnu/gconv
  if [ -f "$gconv/IBM850.so" ]; then
    mkdir -p "$r$gconv"
    cp "$gconv/IBM850.so" "$gconv/gconv-modules" "$r$gconv/"
    [ ! -d "$gconv/gconv-modules.d" ] || cp -R "$gconv/gconv-modules.d" "$r$gconv/"
  fi
  mkdir -p "$r/opt/probe/bin"
  cp "$here/tools/alis-probe/tool" "$here/tools/alis-probe/bash_env" "$r/opt/probe/"
  for t in "${probe_tools[@]}"; do
    ln -sfn ../tool "$r/opt/probe/bin/$t"
  done
}

# The root a pacstrap of base leaves, as far as alis edits it.
probe_new_root() {  # DIR
  local n=$1 a
  vm_skeleton "$n"
  rm -rf "$n/opt/vm"
  vm_add_program "$n" bash
  cp "$busybox" "$n/usr/bin/busybox"
  for a in $("$busybox" --list); do
    [ -e "$n/usr/bin/$a" ] || ln -s busybox "$n/usr/bin/$a"
  done
  for a in "${probe_recorded[@]}"; do
    rm -f "$n/usr/bin/$a"
    cp "$here/tools/alis-probe/recorder" "$n/usr/bin/$a"
  done
  mkdir -p "$n"/{boot,home,root,srv,var/lib/velnar-probe,var/log,etc/pacman.d,etc/default,etc/systemd/system,opt/probe}
  cp "$here/tools/alis-probe/bash_env" "$n/opt/probe/"
  chmod 700 "$n/root"
  printf 'placeholder\n' >"$n/boot/vmlinuz-linux"
  printf 'placeholder\n' >"$n/boot/initramfs-linux.img"
  cat >"$n/etc/pacman.conf" <<'CONF'
[options]
HoldPkg     = pacman glibc
Architecture = auto
#Color
#ParallelDownloads = 5
SigLevel    = Required DatabaseOptional
LocalFileSigLevel = Optional

[core]
Include = /etc/pacman.d/mirrorlist

[extra]
Include = /etc/pacman.d/mirrorlist

#[multilib]
#Include = /etc/pacman.d/mirrorlist
CONF
  echo 'Server = https://mirror.invalid/$repo/os/$arch' >"$n/etc/pacman.d/mirrorlist"
  printf '# Static information about the filesystems.\n# See fstab(5) for details.\n\n# <file system> <dir> <type> <options> <dump> <pass>\n' >"$n/etc/fstab"
  printf '#en_US.UTF-8 UTF-8\n#en_GB.UTF-8 UTF-8\n#es_ES.UTF-8 UTF-8\n' >"$n/etc/locale.gen"
  printf 'MODULES=()\nBINARIES=()\nFILES=()\nHOOKS=(base udev autodetect microcode modconf kms keyboard keymap consolefont block filesystems fsck)\n' >"$n/etc/mkinitcpio.conf"
  printf 'root ALL=(ALL:ALL) ALL\n# %%wheel ALL=(ALL:ALL) ALL\n' >"$n/etc/sudoers"
  printf 'GRUB_DEFAULT=0\nGRUB_TIMEOUT=5\nGRUB_CMDLINE_LINUX_DEFAULT="loglevel=3 quiet"\nGRUB_CMDLINE_LINUX=""\n' >"$n/etc/default/grub"
  printf '127.0.0.1 localhost\n::1 localhost\n' >"$n/etc/hosts"
  printf 'root:x:0:0::/root:/usr/bin/bash\n' >"$n/etc/passwd"
  printf 'root:x:0:root\nwheel:x:998:\n' >"$n/etc/group"
  printf 'root:*:19000::::::\n' >"$n/etc/shadow"
  chmod 600 "$n/etc/shadow"
  printf 'NAME="Arch Linux"\nID=arch\n' >"$n/etc/os-release"
  : >"$n/etc/machine-id"
}

# With --repo: the live side of tools/vm-test's row boots (the real
# pacstrap and pacman, udev, which genfstab -U takes UUIDs from and bootctl
# its ESP's links) with the repository given at /opt/repo, under its own
# name. The flag file tells the guest's init and wrappers to use them.
probe_add_repo() {  # ROOT REPO-DIR DB-NAME
  repo_dir=$2
  vm_live_tools "$1"
  printf '%s\n' '[options]' 'Architecture = auto' 'SigLevel = Never' '' "[$3]" 'SigLevel = Never' \
    'Server = file:///opt/repo' >"$1/etc/pacman.conf"
  : >"$1/opt/probe/real-pacstrap"
}
