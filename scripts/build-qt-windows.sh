#!/usr/bin/env bash
# Static Qt 6.4.2 (+ QCoro 0.8.0) for x86_64-w64-mingw32, for the Windows client (preset
# windows-gui). Debian has no Qt for mingw-w64, so it is cross-built here with Debian's Linux Qt
# as the host tools (QT_HOST_PATH=/usr) into a cache outside the repository:
#   ~/.cache/quorvdesk/qt-6.4.2-mingw-w64/<hash of this recipe>
# and the link .../qt-6.4.2-mingw-w64/current points at the tree the preset uses. A changed
# recipe (this script or scripts/qt-windows/) gets a new hash, so it is built anew.
#
#   scripts/build-qt-windows.sh                 use the cache; else unpack the prebuilt archive
#                                               from ../shared/toolchains; else download the
#                                               official source archives and build
#   scripts/build-qt-windows.sh --sources DIR   build from source folders in DIR: qtbase (or
#                                               Debian's qt6-base-6.4.2+dfsg: `apt-get source
#                                               qt6-base` with a deb-src entry for bookworm),
#                                               qtdeclarative, qtsvg, qtwebsockets (tag v6.4.2),
#                                               qcoro (tag v0.8.0)
#   scripts/build-qt-windows.sh --archive FILE  unpack that prebuilt archive
#   scripts/build-qt-windows.sh --check         exit 0 when the cache is there, 1 when not
#   scripts/build-qt-windows.sh --print-prefix  print the cache folder of this recipe
#
# Times on 2 cores (both free): qtbase ~40 min, the qtdeclarative subset ~43 min, qtsvg ~3 min,
# qtwebsockets ~4 min, QCoro ~1 min; unpacking the archive ~5 s.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
recipe=$repo/scripts/qt-windows
qt_version=6.4.2
qcoro_version=0.8.0
archive_default=$repo/../shared/toolchains/qt-$qt_version-mingw-w64-static.tar.xz

# The windows-gui preset looks for the tree at this place (…/current).
cache_root=$HOME/.cache/quorvdesk/qt-$qt_version-mingw-w64
key=$(cat "$repo/scripts/build-qt-windows.sh" "$recipe"/* | sha256sum | cut -c1-12)
prefix=$cache_root/$key

mode=auto
sources=
archive=
case "${1:-}" in
  --print-prefix) echo "$prefix"; exit 0 ;;
  --check) [ -f "$prefix/.complete" ]; exit ;;
  --sources) mode=sources; sources=$(cd "${2:?--sources needs a folder}" && pwd) ;;
  --archive) mode=archive; archive=${2:?--archive needs a file} ;;
  "") ;;
  *) sed -n '2,21p' "$0" >&2; exit 2 ;;
esac

say() { echo "build-qt-windows: $*"; }

publish() {
  touch "$prefix/.complete"
  ln -sfn "$key" "$cache_root/current"
  # Trees of earlier recipes are not used again.
  find "$cache_root" -mindepth 1 -maxdepth 1 -type d ! -name "$key" ! -name 'work-*' \
    -exec rm -rf {} +
  say "Qt for Windows ready in $prefix"
}

if [ "$mode" = auto ] && [ -f "$prefix/.complete" ]; then
  ln -sfn "$key" "$cache_root/current"
  say "Qt for Windows ready in $prefix (cached)"
  exit 0
fi
if [ "$mode" = auto ] && [ -f "$archive_default" ]; then
  mode=archive
  archive=$archive_default
fi

mkdir -p "$cache_root"
if [ "$mode" = archive ]; then
  started=$SECONDS
  rm -rf "$prefix" "$prefix.unpack"
  mkdir -p "$prefix.unpack"
  tar -xJf "$archive" -C "$prefix.unpack"
  # The archive holds one folder, the installed tree.
  mv "$prefix.unpack"/* "$prefix"
  rmdir "$prefix.unpack"
  publish
  say "unpacked $(basename "$archive") in $((SECONDS - started)) s"
  exit 0
fi

# --- From source ---------------------------------------------------------------------------
bash "$repo/scripts/install-deps.sh"
# The shader compiler qsb of the host Qt, for qtdeclarative's shaders; patch and xz for sources.
extra=()
for p in qt6-shader-baker qt6-shadertools-dev patch xz-utils; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || extra+=("$p")
done
if ((${#extra[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${extra[@]}"
fi

work=${QUORV_QT_WORK:-$cache_root/work-$key}
mkdir -p "$work"
if [ -z "$sources" ]; then
  sources=$work/src
  mkdir -p "$sources"
  base=https://download.qt.io/official_releases/qt/6.4/$qt_version/submodules
  for module in qtbase qtdeclarative qtsvg qtwebsockets; do
    if [ ! -d "$sources/$module-everywhere-src-$qt_version" ]; then
      say "downloading $module $qt_version"
      curl -fL --retry 3 "$base/$module-everywhere-src-$qt_version.tar.xz" | tar -xJ -C "$sources"
    fi
  done
  if [ ! -d "$sources/qcoro-$qcoro_version" ]; then
    say "downloading QCoro $qcoro_version"
    curl -fL --retry 3 \
      "https://github.com/danvratil/qcoro/archive/refs/tags/v$qcoro_version.tar.gz" |
      tar -xz -C "$sources"
  fi
fi

# The first folder of $sources whose name starts with one of the given names.
source_of() {
  local name dir
  for name in "$@"; do
    for dir in "$sources/$name"*; do
      if [ -d "$dir" ]; then echo "$dir"; return; fi
    done
  done
  say "no source folder for $1 in $sources" >&2
  exit 1
}

export PKG_CONFIG_LIBDIR=/nonexistent PKG_CONFIG_PATH=
export QUORV_QT_PREFIX=$prefix
toolchain=$recipe/mingw-w64-posix.cmake
host_cmake=/usr/lib/x86_64-linux-gnu/cmake
rm -rf "$prefix"
mkdir -p "$prefix"

# The build takes hours here and must not hold up a developer's own builds: lowest priority,
# also for its scheduling group (under autogroup scheduling nice alone does not yield to jobs
# started from another terminal).
renice -n 19 -p $$ >/dev/null
echo 19 >/proc/$$/autogroup 2>/dev/null || true

timed() {
  local what=$1 started=$SECONDS
  shift
  "$@"
  say "$what: $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
}

# qtbase with the mingw toolchain; the modules on top of it with the toolchain qtbase installed.
module_cmake() {
  local src=$1 build=$2 chain=$prefix/lib/cmake/Qt6/qt.toolchain.cmake
  shift 2
  [ -f "$chain" ] || chain=$toolchain
  rm -rf "$build"
  cmake -G Ninja -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$chain" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF "$@"
}

qtbase=$(source_of qt6-base- qtbase)
# Debian's +dfsg source lacks src/3rdparty/wintab; the patch builds without the WinTab path when
# the header is missing. With Direct2D off the DirectWrite font database must go too.
if [ ! -f "$qtbase/.quorv-patched" ]; then
  for p in qtbase-no-wintab qtbase-no-direct2d-no-dwrite-fontdb; do
    patch -d "$qtbase" -p1 --forward <"$recipe/$p.patch"
  done
  touch "$qtbase/.quorv-patched"
fi
timed "qtbase configure" module_cmake "$qtbase" "$work/qtbase" \
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++ -DFEATURE_pkg_config=OFF \
  -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF -DFEATURE_testlib=OFF \
  -DFEATURE_openssl=OFF -DFEATURE_schannel=ON \
  -DFEATURE_icu=OFF -DFEATURE_vulkan=OFF -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_doubleconversion=OFF \
  -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF -DFEATURE_libproxy=OFF -DFEATURE_gssapi=OFF \
  -DFEATURE_opengl_desktop=ON -DFEATURE_opengles2=OFF -DFEATURE_opengl_dynamic=OFF \
  -DFEATURE_androiddeployqt=OFF -DFEATURE_direct2d=OFF -DFEATURE_tuiotouch=OFF \
  -DFEATURE_sql_sqlite=OFF
timed "qtbase build" cmake --build "$work/qtbase"
timed "qtbase install" cmake --install "$work/qtbase"

# The client needs about 1,000 of qtdeclarative's 2,500 build steps: Qml, Quick, Shapes, Layouts,
# Controls with the Basic style, and their static QML plugins.
qtdeclarative=$(source_of qtdeclarative)
timed "qtdeclarative configure" module_cmake "$qtdeclarative" "$work/qtdeclarative" \
  -DQt6ShaderToolsTools_DIR="$host_cmake/Qt6ShaderToolsTools" \
  -DFEATURE_qml_debug=OFF -DFEATURE_qml_profiler=OFF -DFEATURE_qml_preview=OFF \
  -DFEATURE_quick_particles=OFF -DFEATURE_quick_designer=OFF -DFEATURE_qml_xmllistmodel=OFF \
  -DFEATURE_quickcontrols2_fusion=OFF -DFEATURE_quickcontrols2_imagine=OFF \
  -DFEATURE_quickcontrols2_material=OFF -DFEATURE_quickcontrols2_universal=OFF \
  -DFEATURE_quickcontrols2_windows=OFF -DFEATURE_quickcontrols2_macos=OFF \
  -DFEATURE_quickcontrols2_ios=OFF
mapfile -t targets <"$recipe/qtdeclarative-targets.txt"
timed "qtdeclarative build" cmake --build "$work/qtdeclarative" --target "${targets[@]}"
# Only the built folders are installed (CMAKE_INSTALL_LOCAL_ONLY skips their subfolders).
install_qtdeclarative() {
  local d
  # Header-only QmlIntegration's private .pri is made by a target nothing in the subset needs, but
  # its install script copies it.
  cmake --build "$work/qtdeclarative" --target QmlIntegration_lib_pri >/dev/null
  for d in . src/qmlintegration src/qml src/qmlmodels src/qmlworkerscript src/quick \
    src/quick/window src/quickshapes src/quicklayouts src/quicktemplates2 \
    src/quickcontrols2impl src/quickcontrols2 src/quickcontrols2/basic \
    src/quickcontrols2/basic/impl; do
    cmake -DCMAKE_INSTALL_LOCAL_ONLY=1 -DCMAKE_INSTALL_CONFIG_NAME=Release \
      -P "$work/qtdeclarative/$d/cmake_install.cmake" >/dev/null
  done
}
timed "qtdeclarative install" install_qtdeclarative

for module in qtsvg qtwebsockets; do
  src=$(source_of "$module")
  timed "$module configure" module_cmake "$src" "$work/$module"
  timed "$module build" cmake --build "$work/$module"
  timed "$module install" cmake --install "$work/$module"
done

qcoro=$(source_of qcoro)
timed "qcoro configure" module_cmake "$qcoro" "$work/qcoro" -DUSE_QT_VERSION=6 \
  -DQCORO_BUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DQCORO_WITH_QTDBUS=OFF
timed "qcoro build" cmake --build "$work/qcoro"
timed "qcoro install" cmake --install "$work/qcoro"

publish
