# SPDX-License-Identifier: GPL-3.0-or-later
# The guest that the virtual machine tools boot, sourced by tools/vm-test
# and tools/check-alis: Debian's kernel (the package linux-image-amd64
# names, fetched with apt-get download and never installed here) and a
# base initramfs of this machine's tools, their libraries, busybox and the
# modules the disks need. Both are kept in the cache directory: the kernel
# by its package's file name, the base initramfs by a key over all it is
# made of, so a second run builds nothing. What a run adds (its /init, the
# installer, its scripts) goes into a second cpio archive, which the kernel
# unpacks over the first.
#
# The caller sets `work` (a scratch directory it removes) and `cache`, and
# defines die MESSAGE.

vm_base_programs=(bash lsblk findmnt mount umount losetup wipefs blockdev sgdisk mkfs.fat mkfs.btrfs
                  btrfs mkswap swapon timeout sha256sum env)
vm_base_modules=(virtio_pci virtio_blk virtio_scsi sd_mod sr_mod nvme ahci ata_piix xhci_pci usb_storage
                 sdhci_pci mmc_block floppy zram brd loop btrfs ext4 vfat nls_cp437 nls_iso8859_1 nls_utf8
                 nls_ascii crc32c_generic efivarfs)

# The kernel package: sets kpkg, deb (the cached .deb), kver and vmlinuz,
# and unpacks the kernel into $work/kernel.
vm_kernel() {
  kpkg=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1)
  [ -n "$kpkg" ] || die "apt-cache names no package for linux-image-amd64"
  local kfile
  kfile=$(apt-cache show --no-all-versions "$kpkg" | sed -n 's/^Filename: //p' | head -n 1)
  deb=$cache/${kfile##*/}
  if [ ! -f "$deb" ]; then
    mkdir -p "$cache" "$work/download"
    rm -f "$cache"/linux-image-*.deb
    (cd "$work/download" && apt-get download -q -o APT::Sandbox::User=root "$kpkg" >/dev/null) ||
      die "apt-get download $kpkg failed"
    mv "$work"/download/linux-image-*.deb "$deb.$$.part"
    mv "$deb.$$.part" "$deb"
  fi
  mkdir -p "$work/kernel"
  dpkg-deb -x "$deb" "$work/kernel"
  kver=$(ls "$work/kernel/lib/modules")
  vmlinuz=$work/kernel/boot/vmlinuz-$kver
}

# A usr-merged skeleton at ROOT.
vm_skeleton() {  # ROOT
  local r=$1 d
  mkdir -p "$r"/{usr/bin,usr/sbin,usr/lib,usr/lib64,etc,proc,sys,dev,run,tmp,mnt,opt/busybox,opt/vm}
  for d in bin sbin lib lib64; do
    ln -s "usr/$d" "$r/$d"
  done
  chmod 1777 "$r/tmp"
}
vm_copy_file() {  # ROOT PATH-ON-THIS-MACHINE [NAME-IN-/usr/bin]
  local r=$1 from=$2 to
  if [ $# -gt 2 ]; then to=$r/usr/bin/$3; else
    to=$r/usr/${2#/usr/}
  fi
  mkdir -p "$(dirname "$to")"
  cp -L "$from" "$to"
}
# A program with the libraries it links.
vm_add_program() {  # ROOT NAME-OR-PATH [NAME-IN-GUEST]
  local r=$1 path lib
  path=$(command -v "$2") || die "$2 is missing"
  vm_copy_file "$r" "$path" "${3:-${2##*/}}"
  for lib in $(ldd "$path" 2>/dev/null | sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) .*/\1/p'); do
    [ -e "$r/usr/${lib#/usr/}" ] || vm_copy_file "$r" "$lib"
  done
}
# Each module with everything it depends on, by modules.dep.
vm_add_modules() {  # ROOT MODULE...
  local r=$1 mdir=lib/modules/$kver m
  shift
  awk -v want="$*" '
    BEGIN { n = split(want, w, " "); for (i = 1; i <= n; i++) wanted[w[i]] = 1 }
    { f = $1; sub(/:$/, "", f); m = f; sub(/.*\//, "", m); sub(/\.ko.*$/, "", m); gsub(/-/, "_", m)
      if (m in wanted) { print f; for (i = 2; i <= NF; i++) print $i; found[m] = 1 } }
    END { for (m in wanted) if (!(m in found)) { print "missing module " m > "/dev/stderr"; exit 1 } }
  ' "$work/kernel/$mdir/modules.dep" | sort -u >"$work/modules.list" || die "a module is missing from $kpkg"
  while read -r m; do
    mkdir -p "$r/usr/$mdir/$(dirname "$m")"
    cp "$work/kernel/$mdir/$m" "$r/usr/$mdir/$m"
  done <"$work/modules.list"
  cp "$work/kernel/$mdir/modules.builtin" "$r/usr/$mdir/"
  "$busybox" depmod -b "$r" "$kver"
}
vm_pack() {  # ROOT OUT
  (cd "$1" && find . | cpio -o -H newc --quiet | gzip -1) >"$2"
}

# The base initramfs, built once per key: sets base_initrd to the cached
# archive. The key covers the kernel, this file and every program copied.
vm_base() {
  local key p
  key=$({
    echo "$kpkg ${deb##*/}"
    sha256sum "${BASH_SOURCE[0]}" "$busybox"
    for p in "${vm_base_programs[@]}" mke2fs; do sha256sum "$(command -v "$p")"; done
    echo "${vm_base_modules[*]}"
  } | sha256sum | cut -c1-16)
  base_initrd=$cache/guest-$key.cpio.gz
  [ -f "$base_initrd" ] && return 0
  "$busybox" depmod -b "$work/kernel" "$kver"
  local r=$work/base-root a
  rm -rf "$r"
  vm_skeleton "$r"
  for p in "${vm_base_programs[@]}"; do
    vm_add_program "$r" "$p"
  done
  vm_add_program "$r" mke2fs mkfs.ext4
  cp /etc/mke2fs.conf "$r/etc/" 2>/dev/null || true
  cp "$busybox" "$r/opt/busybox/busybox"
  for a in $("$busybox" --list); do
    [ -e "$r/opt/busybox/$a" ] || ln -s busybox "$r/opt/busybox/$a"
  done
  # The kernel asks /sbin/modprobe for what a module requests by alias.
  ln -s ../../opt/busybox/busybox "$r/usr/sbin/modprobe"
  vm_add_modules "$r" "${vm_base_modules[@]}"
  mkdir -p "$cache"
  # A name of its own until whole: another run may build the same key.
  vm_pack "$r" "$base_initrd.$$.part"
  mv "$base_initrd.$$.part" "$base_initrd"
  rm -rf "$r"
}
