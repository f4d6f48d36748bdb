# SPDX-License-Identifier: GPL-3.0-or-later
# Stand-in post-install script: shows what the alis stand-in reported and
# what the installer left for the later scripts.
cat alis-report.txt
echo "post-install (stand-in): user name file holds '$(cat /tmp/velnar-username)'"
