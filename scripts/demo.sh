#!/usr/bin/env bash
# The whole user flow of a package, staged in a temporary folder so that it
# needs no root rights and touches nothing outside it:
#   1. hello-1.0.run -auto -sysroot=STAGE: the installed program, its
#      registry lines and its shell profile block;
#   2. hello-2.0.run over it: the integrated uninstall of 1.0, then 2.0;
#   3. the registered uninstall command as it stands; then what is left
#      (nothing of it).
# Usage: scripts/demo.sh BUILD_DIR
set -euo pipefail

build=${1:-build}
dist="$build/dist"
for f in "$dist/hello-1.0.run" "$dist/hello-2.0.run"; do
  [ -x "$f" ] || { echo "demo: $f is missing; build first (make demo builds it)" >&2; exit 1; }
done
dist=$(cd "$dist" && pwd)

demo=$(mktemp -d "${TMPDIR:-/tmp}/tolva_demo.XXXXXX")
trap 'rm -rf "$demo"' EXIT
stage="$demo/stage"
mkdir -p "$stage" "$demo/downloads"
cp "$dist/hello-1.0.run" "$dist/hello-2.0.run" "$demo/downloads/"
cd "$demo/downloads"
root="$stage/opt/hello"
registry="$stage/var/log/quarn_installs"
profile="$stage/etc/profile.d/quarn.sh"

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() {  # file: its lines, indented, or a note that it is absent
  if [ -f "$1" ]; then sed 's/^/    /' "$1"; else echo "    ($1 does not exist)"; fi
}
tree_of() {
  if [ -d "$1" ]; then (cd "$1" && find . -mindepth 1 | sort | sed 's/^/    /'); else echo "    (nothing)"; fi
}
run_step() {  # command...: runs it and prints its exit status
  set +e
  "$@"
  local status=$?
  set -e
  echo "(exit status $status)"
  return 0
}

say "Installing Hello 1.0 unattended: ./hello-1.0.run -auto -sysroot=$stage"
run_step ./hello-1.0.run -quiet -auto -sysroot="$stage"

say "Installed files below $root"
tree_of "$root"
say "Running the installed program"
if [ -x "$root/bin/hello" ]; then
  "$root/bin/hello" --version
  "$root/bin/hi"
  "$root/bin/hello" --greetings
else
  echo "    (not installed)"
fi
say "The installs registry $registry"
show "$registry"
say "The shell profile block $profile"
show "$profile"
say "The configuration file written beside the package (replay with -configFile=)"
show "$demo/downloads/config.xml"

say "Upgrading: ./hello-2.0.run -auto -sysroot=$stage (removes 1.0 first)"
rm -f "$demo/downloads/config.xml"
run_step ./hello-2.0.run -quiet -auto -sysroot="$stage"
if [ -x "$root/bin/hello" ]; then "$root/bin/hello" --version; fi
say "The registry now"
show "$registry"

say "Uninstalling with the registered command as it stands (-auto added)"
command=$(sed -n 's/^Hello=\[UN\]//p' "$registry" 2>/dev/null | tail -n 1 || true)
if [ -n "$command" ]; then
  echo "    $command"
  # The command comes from the registry this demo's own run wrote; the
  # action log it names remembers the staging root.
  run_step bash -c "$command -auto"
else
  echo "    (no uninstall command is registered)"
fi

say "What is left in the staging folder"
tree_of "$stage"
say "The registry and the profile block after the uninstall"
show "$registry"
show "$profile"
if [ -e "$root" ]; then echo "demo: $root is still there" >&2; fi
say "Done; removing $demo"
