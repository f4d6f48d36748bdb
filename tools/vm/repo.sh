# SPDX-License-Identifier: GPL-3.0-or-later
# A local pacman repository for the virtual machines, sourced after
# tools/vm/guest.sh: packages built with the real makepkg from Debian's own
# binaries (this machine's, and what apt-get download fetches for the guest
# alone), enough for pacstrap to install a system that boots under UEFI to
# a login prompt. Kept in the cache directory by a key over all it is made
# of, so a second run builds nothing.
#
# Needs vm_kernel to have run (kpkg, deb, kver, the kernel in $work/kernel)
# and busybox set; the caller sets `work` and `cache` and defines die.
#
# vm_live_tools ROOT adds to an initramfs tree what the live side of an
# install needs beside the base guest: pacman, pacstrap, arch-chroot,
# genfstab and the tools they call, Debian's udevd with the rules for block
# devices (genfstab -U reads UUIDs from its database), the repository at
# /opt/repo and an /etc/pacman.conf naming it. The guest starts udevd
# itself (tests/vm/init shows how) and mounts efivarfs, devpts, /dev/shm
# and /dev/fd, which pacstrap and bootctl need.
#
# vm_repo sets repo_dir to a directory holding the database "vm.db" and its
# packages, repo_packages to the names in it, and vm_repo_built to 1 when
# it built them now (0: from the cache). A pacman.conf for it:
#   [vm]
#   SigLevel = Never
#   Server = file://$repo_dir   (wherever the guest finds the directory)

# What the guest needs from outside this machine's installed packages:
# bootctl, and the library of its own version that it links.
vm_repo_debs=(systemd-boot systemd-boot-efi libsystemd-shared)
# Names the profile asks pacstrap for that cannot be real here: empty.
vm_repo_empty=(base-devel linux-firmware linux-hardened-headers btrfs-progs)
# The installed system's own modules: its disk, its filesystems, fstab's
# vfat options.
vm_repo_modules=(virtio_pci virtio_blk btrfs vfat nls_cp437 nls_ascii nls_utf8 nls_iso8859_1
                 crc32c_generic)
# This machine's programs in the installed system, by package.
vm_repo_programs_bash=(bash)
vm_repo_programs_util_linux=(mount umount swapon swapoff agetty)
vm_repo_programs_shadow=(useradd)

# The .deb files of PACKAGES, fetched once per version into the cache;
# sets vm_deb_files.
vm_fetch_debs() {  # PACKAGE...
  local p file
  mkdir -p "$cache/debs" "$work/download"
  vm_deb_files=()
  for p in "$@"; do
    file=$(apt-cache show --no-all-versions "$p" 2>/dev/null | sed -n 's/^Filename: //p' | head -n 1)
    [ -n "$file" ] || die "apt-cache knows no package $p"
    file=$cache/debs/${file##*/}
    if [ ! -f "$file" ]; then
      rm -f "$cache/debs/${p}_"*.deb
      (cd "$work/download" && apt-get download -q -o APT::Sandbox::User=root "$p" >/dev/null) ||
        die "apt-get download $p failed"
      mv "$work/download/${p}_"*.deb "$file.$$.part"
      mv "$file.$$.part" "$file"
    fi
    vm_deb_files+=("$file")
  done
}

# Copies FILE (a path on this machine) into TREE at the same place, and
# records the libraries it links for the package glibc.
vm_repo_put() {  # TREE FILE [PATH-IN-TREE]
  local to=$1/${3:-$2}
  mkdir -p "$(dirname "$to")"
  cp -L "$2" "$to"
  echo "$to" >>"$work/repo/elves"
}

vm_repo_tree_filesystem() {  # TREE
  local t=$1 d
  mkdir -p "$t"/{usr/bin,usr/lib,usr/lib64,etc,proc,sys,dev,run,tmp,mnt,boot,home,root,var,srv,opt}
  for d in bin sbin lib lib64; do ln -s "usr/$d" "$t/$d"; done
  ln -s bin "$t/usr/sbin"
  chmod 1777 "$t/tmp"
  chmod 0700 "$t/root"
  printf 'root:x:0:0:root:/root:/bin/bash\n' >"$t/etc/passwd"
  printf 'root:!*:20000::::::\n' >"$t/etc/shadow"
  chmod 0600 "$t/etc/shadow"
  # The groups useradd is asked for, as the new system's own.
  printf '%s\n' root:x:0: wheel:x:998: storage:x:988: optical:x:990: users:x:984: >"$t/etc/group"
  printf '%s\n' root:::root wheel::: storage::: optical::: users::: >"$t/etc/gshadow"
  chmod 0600 "$t/etc/gshadow"
  printf '/bin/bash\n/bin/sh\n' >"$t/etc/shells"
  printf 'NAME="Velnar OS"\nID=velnar\n' >"$t/usr/lib/os-release"
  ln -s ../usr/lib/os-release "$t/etc/os-release"
}

vm_repo_tree_base() {  # TREE HERE
  local t=$1 here=$2 a
  mkdir -p "$t/usr/bin" "$t/etc/default" "$t/usr/share/zoneinfo" "$t/usr/lib/velnar"
  cp "$busybox" "$t/usr/bin/busybox"
  # Every applet no other package owns: pacman refuses a file two own.
  for a in $("$busybox" --list); do
    case " ${vm_repo_programs_bash[*]} ${vm_repo_programs_util_linux[*]} ${vm_repo_programs_shadow[*]} sh bootctl " in
      *" $a "*) continue ;;
    esac
    [ -e "$t/usr/bin/$a" ] || ln -s busybox "$t/usr/bin/$a"
  done
  for a in "${vm_repo_programs_shadow[@]}"; do vm_repo_put "$t" "$(command -v "$a")" "/usr/bin/$a"; done
  cp /etc/login.defs "$t/etc/login.defs"
  cp /etc/default/useradd "$t/etc/default/useradd"
  cp /usr/share/zoneinfo/UTC "$t/usr/share/zoneinfo/UTC"
  cp "$here/tests/vm/target/inittab" "$t/etc/inittab"
  install -m 755 "$here/tests/vm/target/rc.sysinit" "$t/usr/lib/velnar/rc.sysinit"
}

vm_repo_tree_util_linux() {  # TREE
  local p
  for p in "${vm_repo_programs_util_linux[@]}"; do vm_repo_put "$1" "$(command -v "$p")" "/usr/bin/$p"; done
}

vm_repo_tree_bash() {  # TREE
  vm_repo_put "$1" "$(command -v bash)" /usr/bin/bash
  ln -s bash "$1/usr/bin/sh"
}

vm_repo_tree_systemd() {  # TREE UNPACKED-DEBS
  local t=$1 x=$2
  mkdir -p "$t/usr/bin" "$t/usr/lib/x86_64-linux-gnu/systemd" "$t/usr/lib/systemd/boot/efi"
  cp "$x/usr/bin/bootctl" "$t/usr/bin/bootctl"
  echo "$t/usr/bin/bootctl" >>"$work/repo/elves"
  cp "$x"/usr/lib/x86_64-linux-gnu/systemd/libsystemd-shared-*.so "$t/usr/lib/x86_64-linux-gnu/systemd/"
  cp "$x"/usr/lib/systemd/boot/efi/systemd-bootx64.efi "$t/usr/lib/systemd/boot/efi/"
}

# The kernel's modules for the installed system, and its initramfs: busybox
# and a /init that finds root= by UUID and switches to it.
vm_repo_tree_linux() {  # TREE HERE
  local t=$1 here=$2 r=$work/repo/initramfs a
  mkdir -p "$t/boot" "$r"/{usr/bin,proc,sys,dev,newroot}
  for a in bin sbin; do ln -s usr/bin "$r/$a"; done
  ln -s usr/lib "$r/lib"
  # The package has no modules.dep.
  [ -f "$work/kernel/lib/modules/$kver/modules.dep" ] || "$busybox" depmod -b "$work/kernel" "$kver"
  vm_add_modules "$r" "${vm_repo_modules[@]}"
  mkdir -p "$t/usr/lib/modules"
  cp -a "$r/usr/lib/modules/$kver" "$t/usr/lib/modules/"
  cp "$busybox" "$r/usr/bin/busybox"
  install -m 755 "$here/tests/vm/target/initramfs-init" "$r/init"
  (cd "$r" && find . | cpio -o -H newc --quiet | gzip -1) >"$t/boot/initramfs-linux.img"
  cp "$work/kernel/boot/vmlinuz-$kver" "$t/boot/vmlinuz-linux"
}

# A package NAME of the files in TREE, depending on DEPENDS.
vm_repo_package() {  # NAME TREE DEPENDS...
  local name=$1 tree=$2 dir=$work/repo/build/$1
  shift 2
  mkdir -p "$dir"
  [ -z "$tree" ] || mv "$tree" "$dir/tree"
  {
    echo "pkgname=$name"
    echo "pkgver=1"
    echo "pkgrel=1"
    echo "pkgdesc='$name for the virtual machine test'"
    echo "arch=(x86_64)"
    echo "license=(GPL-3.0-or-later)"
    echo "depends=($*)"
    echo "options=(!strip !debug !zipman !purge emptydirs)"
    echo 'package() {'
    echo '  [ ! -d "$startdir/tree" ] || cp -a "$startdir/tree/." "$pkgdir/"'
    echo '  chown -R 0:0 "$pkgdir"'
    echo '}'
  } >"$dir/PKGBUILD"
}

# Runs makepkg in every package's directory, as a user other than root.
vm_repo_makepkg() {  # OUT
  local as=() d
  if [ "$(id -u)" = 0 ]; then
    # Passage through, no listing, for the user that builds.
    chmod 711 "$work" "$work/repo"
    chown -R nobody:nogroup "$work/repo/build" "$1"
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  for d in "$work"/repo/build/*/; do
    (cd "$d" && env -i PATH=/usr/bin:/bin HOME="$work/repo/build" LC_ALL=C.UTF-8 \
      PKGDEST="$1" SRCDEST="$d" BUILDDIR="$d/build" PKGEXT=.pkg.tar.zst \
      "${as[@]}" makepkg --nodeps --noconfirm --nocheck >"$d/makepkg.log" 2>&1) ||
      { tail -n 20 "$d/makepkg.log" >&2; die "makepkg failed in ${d%/}"; }
  done
}

vm_repo() {
  local here key p
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  command -v makepkg >/dev/null || die "makepkg is missing"
  command -v repo-add >/dev/null || die "repo-add is missing"
  vm_fetch_debs "${vm_repo_debs[@]}"
  vm_repo_deb_files=("${vm_deb_files[@]}")
  key=$({
    echo "$kpkg ${deb##*/} ${vm_repo_deb_files[*]##*/}"
    # Contents only: another clone shares the cache.
    for p in "${BASH_SOURCE[0]}" "$busybox" "$here"/tests/vm/target/*; do sha256sum <"$p"; done
    for p in "${vm_repo_programs_bash[@]}" "${vm_repo_programs_util_linux[@]}" "${vm_repo_programs_shadow[@]}"; do
      sha256sum <"$(command -v "$p")"
    done
    echo "${vm_repo_modules[*]} ${vm_repo_empty[*]}"
  } | sha256sum | cut -c1-16)
  repo_dir=$cache/repo-$key
  repo_packages=(filesystem glibc bash util-linux shadow base systemd linux linux-hardened "${vm_repo_empty[@]}")
  vm_repo_built=0
  [ -f "$repo_dir/vm.db" ] && return 0
  vm_repo_built=1

  rm -rf "$work/repo"
  mkdir -p "$work/repo/debs" "$work/repo/trees"
  : >"$work/repo/elves"
  for p in "${vm_repo_deb_files[@]}"; do dpkg-deb -x "$p" "$work/repo/debs"; done
  local tr=$work/repo/trees
  vm_repo_tree_filesystem "$tr/filesystem"
  vm_repo_tree_bash "$tr/bash"
  vm_repo_tree_util_linux "$tr/util-linux"
  mkdir -p "$tr/shadow/usr/bin"
  vm_repo_tree_base "$tr/base" "$here"
  vm_repo_tree_systemd "$tr/systemd" "$work/repo/debs"
  vm_repo_tree_linux "$tr/linux" "$here"
  # The profile's KERNELS: the same kernel under its own names.
  mkdir -p "$tr/linux-hardened/boot"
  cp "$tr/linux/boot/vmlinuz-linux" "$tr/linux-hardened/boot/vmlinuz-linux-hardened"
  cp "$tr/linux/boot/initramfs-linux.img" "$tr/linux-hardened/boot/initramfs-linux-hardened.img"
  # Every library those programs link, once, in glibc.
  local lib libs=$work/repo/libs
  : >"$libs"
  while read -r p; do
    LD_LIBRARY_PATH=$work/repo/debs/usr/lib/x86_64-linux-gnu/systemd ldd "$p" 2>/dev/null |
      sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) .*/\1/p' >>"$libs"
  done <"$work/repo/elves"
  mkdir -p "$tr/glibc"
  for lib in $(sort -u "$libs"); do
    case $lib in "$work"/*) continue ;; esac
    lib=/usr/${lib#/usr/}
    [ -e "$tr/glibc$lib" ] || { mkdir -p "$(dirname "$tr/glibc$lib")"; cp -L "$lib" "$tr/glibc$lib"; }
  done

  vm_repo_package filesystem "$tr/filesystem"
  vm_repo_package glibc "$tr/glibc" filesystem
  vm_repo_package bash "$tr/bash" glibc
  vm_repo_package util-linux "$tr/util-linux" glibc
  mv "$tr/base/usr/bin/useradd" "$tr/shadow/usr/bin/useradd"
  vm_repo_package shadow "$tr/shadow" glibc
  vm_repo_package systemd "$tr/systemd" glibc util-linux
  vm_repo_package base "$tr/base" filesystem glibc bash util-linux shadow systemd
  vm_repo_package linux "$tr/linux"
  vm_repo_package linux-hardened "$tr/linux-hardened" linux
  for p in "${vm_repo_empty[@]}"; do vm_repo_package "$p" ""; done

  local out=$work/repo/out
  mkdir -p "$out"
  vm_repo_makepkg "$out"
  repo-add -q "$out/vm.db.tar.gz" "$out"/*.pkg.tar.zst >/dev/null || die "repo-add failed"
  chown -R "$(id -u):$(id -g)" "$out"
  mkdir -p "$cache"
  rm -rf "$repo_dir.$$.part"
  mv "$out" "$repo_dir.$$.part"
  # A name of its own until whole: another run may build the same key.
  mv -T "$repo_dir.$$.part" "$repo_dir" 2>/dev/null || rm -rf "$repo_dir.$$.part"
  rm -rf "$work/repo"
}

# The programs of the live side, from this machine.
vm_live_programs=(pacman pacstrap arch-chroot genfstab script blkid chattr mountpoint getopt realpath
                  chroot unshare)

vm_live_tools() {  # ROOT
  local root=$1 tool f
  [ -n "${repo_dir:-}" ] || vm_repo
  mkdir -p "$root/etc/pacman.d" "$root/opt"
  for tool in "${vm_live_programs[@]}"; do
    vm_add_program "$root" "$tool"
  done
  cp -r "$repo_dir" "$root/opt/repo"
  # Debian's udev, unpacked here, never installed.
  vm_fetch_debs udev libsystemd-shared
  rm -rf "$work/udev"
  mkdir -p "$work/udev"
  for f in "${vm_deb_files[@]}"; do dpkg-deb -x "$f" "$work/udev"; done
  LD_LIBRARY_PATH=$work/udev/usr/lib/x86_64-linux-gnu/systemd vm_add_program "$root" "$work/udev/bin/udevadm"
  mkdir -p "$root/usr/lib/x86_64-linux-gnu/systemd" "$root/usr/lib/udev/rules.d" "$root/usr/lib/systemd"
  cp "$work"/udev/usr/lib/x86_64-linux-gnu/systemd/libsystemd-shared-*.so "$root/usr/lib/x86_64-linux-gnu/systemd/"
  ln -s ../../bin/udevadm "$root/usr/lib/systemd/systemd-udevd"
  for f in 50-udev-default 60-block 60-persistent-storage 64-btrfs; do
    cp "$work/udev/lib/udev/rules.d/$f.rules" "$root/usr/lib/udev/rules.d/"
  done
  rm -rf "$work/udev"
  printf '%s\n' '[options]' 'Architecture = auto' 'SigLevel = Never' '' '[vm]' 'SigLevel = Never' \
    'Server = file:///opt/repo' >"$root/etc/pacman.conf"
  : >"$root/etc/pacman.d/mirrorlist"
}
