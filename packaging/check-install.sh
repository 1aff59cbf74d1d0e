#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix, once plainly and once staged with DESTDIR, and
# checks that the desktop files land where desktops look for them, that launcher, icon and
# metainfo name each other, and that the program got cap_net_bind_service or the install
# said how to grant it.
set -euo pipefail
build=$1 work=$2 id=$3
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log"; fail "cmake --install failed"; }
cat "$work/install.log"

for f in bin/wrenlow share/applications/$id.desktop share/icons/hicolor/scalable/apps/$id.svg \
         share/metainfo/$id.metainfo.xml share/doc/wrenlow/copyright share/doc/wrenlow/changelog.gz \
         share/man/man1/wrenlow.1.gz; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/bin/wrenlow" ] || fail "bin/wrenlow is not executable"

desktop=$prefix/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "installed launcher does not validate"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ "$icon" = "$id" ] || fail "launcher names icon '$icon', installed icon is '$id'"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ "${exec_line%% *}" = wrenlow ] || fail "launcher runs '$exec_line', the program is wrenlow"
metainfo=$prefix/share/metainfo/$id.metainfo.xml
grep -q "<id>$id</id>" "$metainfo" || fail "metainfo id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
  || fail "metainfo does not launch $id.desktop"
gzip -t "$prefix/share/doc/wrenlow/changelog.gz" || fail "changelog.gz is not gzip"

binary=$prefix/bin/wrenlow
hint="To receive on port 1002 without root, run: sudo setcap cap_net_bind_service=+ep $binary"
if getcap "$binary" | grep -q 'cap_net_bind_service=ep'; then
  grep -qF "Granted cap_net_bind_service to $binary" "$work/install.log" \
    || fail "capability present but the install did not say so"
  echo "capability granted: $(getcap "$binary")"
else
  grep -qF "$hint" "$work/install.log" || fail "no capability and no line saying how to grant it"
  [ "$(id -u)" -ne 0 ] || echo "note: running as root, yet setcap failed on $binary (filesystem without xattrs?)"
  echo "capability not granted; install said: $hint"
fi

# A staged install must leave the grant to the target machine and say so.
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$work/staged.log" 2>&1 \
  || { cat "$work/staged.log"; fail "staged install failed"; }
[ -x "$stage/usr/bin/wrenlow" ] || fail "staged install has no usr/bin/wrenlow"
[ -z "$(getcap "$stage/usr/bin/wrenlow")" ] || fail "staged binary carries a capability"
grep -qF "Staged install: on the target, run: sudo setcap cap_net_bind_service=+ep /usr/bin/wrenlow" \
  "$work/staged.log" || { cat "$work/staged.log"; fail "staged install did not say what to run"; }
echo "install checks passed"
