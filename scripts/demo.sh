#!/usr/bin/env bash
# A first look at a package run: builds a small sample package with
# tolva-pack in a temporary folder, runs it once normally and once in
# unpack mode, and shows what the launcher does at each step.
# Usage: scripts/demo.sh BUILD_DIR
set -euo pipefail

build=${1:-build}
bin=$(cd "$build/bin" && pwd)
for tool in tolva-pack tolva-launcher; do
  [ -x "$bin/$tool" ] || { echo "demo: $bin/$tool is missing; build first" >&2; exit 1; }
done

demo=$(mktemp -d "${TMPDIR:-/tmp}/tolva_demo.XXXXXX")
trap 'rm -rf "$demo"' EXIT
mkdir "$demo/src" "$demo/dist"
chmod 700 "$demo/dist"

# Front-ends: each answers the launcher's test run and, when chosen, prints
# what it received. The GTK one pretends there is no display.
frontend() {  # name test-run-status
  cat > "$demo/src/$1.sh" <<SCRIPT
#!/bin/sh
if [ "\$1" = "-testRun" ]; then exit $2; fi
echo "    [$1 front-end] arguments: \$*"
echo "    [$1 front-end] QUARN_INSTALLER_DIR=\$QUARN_INSTALLER_DIR"
for a in "\$@"; do
  case "\$a" in -bin=*) echo "    [$1 front-end] product package says: \$(cat "\${a#-bin=}")";; esac
done
exit 0
SCRIPT
  chmod 755 "$demo/src/$1.sh"
}
frontend gtk2 1
frontend x11 0
frontend console 0
echo "Sample product 1.0" > "$demo/src/product.pkg"

cat > "$demo/src/launcher.xml" <<'XML'
<QuarnGroupInstallation>
  <FileSet>
    <FN Alias="installer_gtk2" Dest="install_files/gtk2" Executable="1">gtk2.sh</FN>
    <FN Alias="installer_x11" Dest="install_files/x11" Executable="1">x11.sh</FN>
    <FN Alias="installer_console" Dest="install_files/console" Executable="1">console.sh</FN>
    <FN Alias="binary" Dest="install_files/binary">product.pkg</FN>
  </FileSet>
</QuarnGroupInstallation>
XML

say() { printf '\n== %s\n' "$*"; }

say "Packing: the launcher image, the description and four files"
"$bin/tolva-pack" -o "$demo/dist/setup.bin" --launcher "$bin/tolva-launcher" \
  --template "$demo/src/launcher.xml"
"$bin/tolva-pack" --list "$demo/dist/setup.bin"

say "Running the package: verify, extract, test-run GTK (fails) then X11, start X11, clean up"
set +e
"$demo/dist/setup.bin" -lang=en
status=$?
set -e
echo "(exit status $status)"
echo "Left in $demo/dist: $(ls -A "$demo/dist" | tr '\n' ' ')"

say "Unpack mode: only the console front-end and the product package, nothing started"
"$demo/dist/setup.bin" -unpack=installer_console -unpack=binary
(cd "$demo/dist" && find install_files -type f | sort | sed 's/^/    /')

say "A damaged package (one byte changed after offset 5000)"
cp "$demo/dist/setup.bin" "$demo/dist/broken.bin"
printf '\x00' | dd of="$demo/dist/broken.bin" bs=1 seek=6000 conv=notrunc status=none
set +e
"$demo/dist/broken.bin" -quiet
status=$?
set -e
echo "(exit status $status)"

say "Done; removing $demo"
