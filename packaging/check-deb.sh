#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the .deb with CPack and checks it: the files are those a staged install puts down,
# the control data is complete, the postinst grants the port capability, and lintian finds
# no error.
set -euo pipefail
build=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in $work/out"
deb=${debs[0]}
echo "built $deb"
dpkg-deb --info "$deb"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = wrenlow ] || fail "Package is '$(field Package)'"
[ "$(field Section)" = net ] || fail "Section is '$(field Section)'"
[[ "$(field Maintainer)" == *"<"*"@"*">" ]] || fail "Maintainer has no address: '$(field Maintainer)'"
depends=$(field Depends)
for dep in libcap2-bin libc6 libqt6widgets6 libqt6core6; do
  [[ ", $depends," == *", $dep "* || ", $depends," == *", $dep,"* ]] \
    || fail "Depends lacks $dep: $depends"
done

# Same files as a staged install under /usr.
DESTDIR=$work/stage cmake --install "$build" --prefix /usr >/dev/null
(cd "$work/stage" && find . ! -type d | sed 's|^\.||' | sort) >"$work/staged.txt"
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p' | sort >"$work/packed.txt"
diff -u "$work/staged.txt" "$work/packed.txt" || fail "the .deb's files differ from a staged install"

dpkg-deb --control "$deb" "$work/control"
[ -x "$work/control/postinst" ] || fail "no executable postinst"
grep -q '^[[:space:]]*setcap cap_net_bind_service=+ep /usr/bin/wrenlow' "$work/control/postinst" \
  || fail "postinst does not grant cap_net_bind_service to /usr/bin/wrenlow"
sh -n "$work/control/postinst" || fail "postinst is not valid sh"

lintian --fail-on error --tag-display-limit 0 "$deb" | tee "$work/lintian.log"
echo "deb checks passed"
