#!/usr/bin/env bash
# Packs one version of the sample product into a package users run:
#   pack.sh OUT.run TEMPLATE HELLO_PROGRAM EXTRAS_FILE BIN_DIR SRC_DIR [--frontend ALIAS=FILE]...
# The product's files are laid out as its template names them in a private
# temporary folder; tolva-pack --product then makes the product package,
# fills in the uninstaller (the console front-end), writes the launcher
# description and puts it all behind the launcher.
set -euo pipefail
out=$1 template=$2 program=$3 extras=$4 bin=$5 src=$6
shift 6

stage=$(mktemp -d "${TMPDIR:-/tmp}/hello_pack.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/product/bin" "$stage/product/share" "$stage/product/var"

cp "$template" "$stage/product/install.xml"
cp "$program" "$stage/product/bin/hello"
cp "$src/hello.1" "$src/README.md" "$src/greetings.txt" "$src/greetings.mod" \
  "$src/licence.txt" "$stage/product/share/"
cp "$extras" "$stage/product/share/extras.txt"
: > "$stage/product/var/.keep"

mkdir -p "$(dirname "$out")"
"$bin/tolva-pack" -o "$out" --launcher "$bin/tolva-launcher" \
  --product "$stage/product/install.xml" "$@"
