#!/usr/bin/env bash
# Builds the Linux client and packs it as a Debian package:
#   build/package/quorvdesk_<version>_<arch>.deb
# holding, under /opt/quorvdesk, the window quorv_vasko, quorvctl and the service quorv_hostd
# (linked from /usr/bin for quorvctl), the service's systemd unit (enabled and started on
# install), the group quorvdesk made by the maintainer scripts, a desktop entry that also handles
# sdwan:// links, and the icon in every size the .ico holds. sing-box is not shipped: put it at
# /opt/quorvdesk/data/sing-box-amd64 (or -arm64), owned by root and not writable by others.
#   scripts/package.sh [--no-build]
# QUORV_LINUX_BUILD and QUORV_PACKAGE_DIR name another build tree and output folder.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != --no-build ]; then
  bash scripts/install-deps.sh
  bash scripts/build.sh linux
fi
build=${QUORV_LINUX_BUILD:-build/linux}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
version=$version+$(sed -n 's/^set(QUORV_BUILD_NUMBER \([0-9]*\))$/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
out=${QUORV_PACKAGE_DIR:-build/package}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
umask 022

# The programs and their folder: root's, not writable by anyone else (the service checks).
opt=$root/opt/quorvdesk
install -d "$opt/data" "$root/usr/bin" "$root/lib/systemd/system" \
  "$root/usr/share/applications" "$root/DEBIAN"
for program in host/window/quorv_vasko tools/quorvctl/quorvctl host/service/quorv_hostd; do
  install -m 0755 -s "$build/$program" "$opt/$(basename "$program")"
done
install -m 0644 host/resources/data-readme.txt "$opt/data/README.txt"
install -m 0644 README.md "$opt/README.md"
ln -s /opt/quorvdesk/quorvctl "$root/usr/bin/quorvctl"
install -m 0644 packaging/linux/quorvdesk-hostd.service "$root/lib/systemd/system/"
install -m 0644 packaging/linux/quorvdesk.desktop "$root/usr/share/applications/"

# One PNG per size of the Windows icon.
convert host/resources/quorv_vasko.ico "$work/icon.png"
for png in "$work"/icon*.png; do
  size=$(identify -format '%w' "$png")
  folder=$root/usr/share/icons/hicolor/${size}x${size}/apps
  install -d "$folder"
  install -m 0644 "$png" "$folder/quorvdesk.png"
done

# Libraries from the binaries; QML modules and the web engine's parts are loaded at run time.
mkdir -p "$work/shlibs/debian"
printf 'Source: quorvdesk\n\nPackage: quorvdesk\nArchitecture: any\n' > "$work/shlibs/debian/control"
libraries=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$opt/quorv_vasko" "$opt/quorvctl" \
  "$opt/quorv_hostd" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
runtime="qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates,
 qml6-module-qtquick-layouts, qml6-module-qtquick-shapes, qml6-module-qtquick-window,
 qml6-module-qtqml-workerscript, qml6-module-qtwebview, qml6-module-qtwebengine,
 qt6-webview-plugins, adduser, systemd"
cat > "$root/DEBIAN/control" <<CONTROL
Package: quorvdesk
Version: $version
Architecture: $arch
Maintainer: Quorvdesk <quorvdesk@localhost>
Section: net
Priority: optional
Depends: $libraries, $(echo $runtime)
Installed-Size: $(du -sk "$root" | cut -f1)
Description: VPN client with a privileged host service
 The window and quorvctl run as the user; the service quorv_hostd runs sing-box with its TUN
 device for the members of the group quorvdesk.
CONTROL
for script in postinst prerm postrm; do
  install -m 0755 "packaging/linux/$script" "$root/DEBIAN/$script"
done

deb=$out/quorvdesk_${version}_${arch}.deb
dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null
echo "package: $deb ($(du -h "$deb" | cut -f1))"
