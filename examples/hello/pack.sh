#!/usr/bin/env bash
# Packs one version of the sample product into a package users run:
#   pack.sh OUT.run TEMPLATE HELLO_PROGRAM EXTRAS_FILE BIN_DIR SRC_DIR
# The product package (install.xml plus every file its FileSets name) is
# built in a private temporary folder, then wrapped with the launcher and
# the front-ends: tolva-gtk (when it was built) as "installer_gtk2", which
# the launcher tries first and which works only where a display opens,
# then tolva-console.
set -euo pipefail
out=$1 template=$2 program=$3 extras=$4 bin=$5 src=$6

stage=$(mktemp -d "${TMPDIR:-/tmp}/hello_pack.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/product/bin" "$stage/product/share" "$stage/product/uninstall" \
  "$stage/product/var" "$stage/launcher"

cp "$template" "$stage/product/install.xml"
cp "$program" "$stage/product/bin/hello"
cp "$src/hello.1" "$src/README.md" "$src/greetings.txt" "$src/greetings.mod" \
  "$src/licence.txt" "$stage/product/share/"
cp "$extras" "$stage/product/share/extras.txt"
# The uninstaller is the console front-end itself, run with -uninstallApp=.
cp "$bin/tolva-console" "$stage/product/uninstall/hello-uninstall"
: > "$stage/product/var/.keep"

"$bin/tolva-pack" -o "$stage/launcher/hello.bin" --template "$stage/product/install.xml"
cp "$bin/tolva-console" "$stage/launcher/tolva-console"
if [ -x "$bin/tolva-gtk" ]; then
  cp "$bin/tolva-gtk" "$stage/launcher/tolva-gtk"
  # The window's front-end goes first in the launcher's list.
  awk '/<FileSet>/ { print; print "  <FN Alias=\"installer_gtk2\" Dest=\"install_files/gtk2\" Executable=\"1\">tolva-gtk</FN>"; next } { print }' \
    "$src/launcher.xml" > "$stage/launcher/launcher.xml"
else
  cp "$src/launcher.xml" "$stage/launcher/launcher.xml"
fi
mkdir -p "$(dirname "$out")"
"$bin/tolva-pack" -o "$out" --launcher "$bin/tolva-launcher" --template "$stage/launcher/launcher.xml"
