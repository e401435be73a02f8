#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Safe to run again: it does nothing when all is present.
set -euo pipefail

PKGS=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache clang-format
  # the linker (the build falls back to ld.bfd without it)
  mold
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-webengine-dev
  qt6-5compat-dev qcoro-qt6-dev nlohmann-json3-dev libgumbo-dev libpsl-dev
  # qmllint, which the QML check runs
  qt6-declarative-dev-tools
  libssl-dev libcurl4-openssl-dev libxcb1-dev libgl-dev
  # disk reads and writes through the kernel's io_uring (liburing2 at run time)
  liburing-dev liburing2
  # QML modules needed at run time
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates
  qml6-module-qtquick-dialogs qml6-module-qt5compat-graphicaleffects
  qml6-module-qtwebengine qml6-module-qtqml-workerscript
  qml6-module-qtquick-shapes qml6-module-qtwebchannel
  # the shell opens files and folders with xdg-open, and refreshes the
  # desktop's cache of handlers (update-desktop-database); xdg-mime reads a
  # file's type with file
  xdg-utils desktop-file-utils file
  # fonts
  fonts-material-design-icons-iconfont fonts-noto-core fonts-noto-color-emoji
  # test peers and tools
  xvfb xauth dbus ffmpeg mktorrent transmission-cli opentracker
  python3 python3-libtorrent aria2 curl
  # the desktop shell's tests: keys and the clipboard on a real X display,
  # and a window manager with an XEmbed tray (the tray menu clicked as a user
  # does, minimising from the title bar)
  xdotool xclip icewm
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
