#!/usr/bin/env bash
# Install-run benchmark, against the tools a user would pick instead, in
# one interleaved run (A B A B ...), medians of RUNS runs:
#   20,000 small files (1 to 8 KiB) in a tree: install into an empty folder
#     vs tar -xf of the same files (goal <= 1.3x);
#   a second install over the identical installation vs the first (goal
#     <= 0.5x, and no file rewritten);
#   uninstall of the 20,000 files vs rm -rf of them (goal <= 1.5x);
#   a ~300 MiB corpus of shared libraries and text: install vs tar -xzf
#     (goal <= 0.6x).
# Everything happens in a temporary folder that is removed at the end.
# Usage: bench/install_bench.sh BUILD_DIR  (SMALL_FILES=20000 CORPUS_MIB=300
# RUNS=5 to change the sizes and the number of runs; SOLID=N packs with
# tolva-pack --solid N, 0 for one zlib stream per file, instead of its
# default; BASE=BUILD_DIR2 also times that build's engine in the same
# interleaved rounds, for a before/after table)
set -euo pipefail
. "$(dirname "$0")/corpus_lib.sh"

build=${1:-build}
small_files=${SMALL_FILES:-20000}
corpus_mib=${CORPUS_MIB:-300}
runs=${RUNS:-5}
solid=()
[ -n "${SOLID:-}" ] && solid=(--solid "$SOLID")
find_tool() {
  local t
  for t in "$build/bin/$1" "$build/bench/$1"; do
    [ -x "$t" ] && { (cd "${t%/*}" && echo "$PWD/${t##*/}"); return; }
  done
  echo "bench: $1 is missing; build first" >&2
  exit 1
}
pack=$(find_tool tolva-pack)
driver=$(find_tool install_bench)
base_driver=
if [ -n "${BASE:-}" ]; then
  base_driver=$(build=$BASE; find_tool install_bench)
fi
command -v python3 > /dev/null || { echo "bench: python3 is needed to build the file sets" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tolva_install_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sys" "$work/tmp"
export TMPDIR=$work/tmp

# ---- a template whose file set names every file below SRC ----------------
# make_package NAME SRC: $work/NAME.pkg installs SRC's tree below
# $work/NAME.out, with its log and archive in $work/NAME.rec.
make_package() {
  local name=$1 src=$2
  mkdir -p "$work/$name.rec"
  python3 - "$src" "$work/$name.out" "$work/$name.rec" > "$src/install.xml" <<'PY'
import os, sys
src, out, rec = sys.argv[1:4]
print("<QuarnGroupInstallation><ProductDesc><Fullname>Bench</Fullname></ProductDesc>")
print("<InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
      "<ShouldUninstall>SHOULD</ShouldUninstall><CustomizeSettings>CUSTOMIZE</CustomizeSettings>"
      "<ProgressDetails>DETAILS</ProgressDetails><InstallError>IERR</InstallError>"
      "<UninstallError>UERR</UninstallError><DlgCondition>DLGCOND</DlgCondition>"
      "</InstallerControlVariables>")
print("<Installation><DefValues><Value Name='BENCH' DataType='value'>1</Value></DefValues>")
print("<Uninstall><InstallLogFile>%s/install.log</InstallLogFile>" % rec)
print("<InstallBackupFile>%s/backup.dat</InstallBackupFile>" % rec)
print("<UninstallXmlFile>%s/install.xml</UninstallXmlFile></Uninstall></Installation>" % rec)
print("<Dialogs><Run><Text Name='t' x='1' y='1'>run</Text></Run></Dialogs>")
print("<UninstallDialogs><Run><Text Name='t' x='1' y='1'>run</Text></Run></UninstallDialogs>")
print("<FileSet Name='records'><FN Dest='%s' Alias='install.xml'>install.xml</FN></FileSet>" % rec)
print("<FileSet Name='all'>")
n = 0
for d, _, files in sorted(os.walk(src)):
    for f in sorted(files):
        rel = os.path.relpath(os.path.join(d, f), src)
        if rel == "install.xml":
            continue
        dest = os.path.join(out, os.path.dirname(rel))
        print("<FN Dest='%s' Alias='f%d'>%s</FN>" % (dest, n, rel))
        n += 1
print("</FileSet></QuarnGroupInstallation>")
PY
  "$pack" -o "$work/$name.pkg" "${solid[@]}" --template "$src/install.xml" > /dev/null
  (cd "$src" && tar -cf "$work/$name.tar" --exclude=./install.xml .)
}

# ---- 20,000 small files in a tree ----------------------------------------
small=$work/small.src
python3 - "$small" "$small_files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rnd = random.Random(11)
words = b"install package archive engine backup restore folder library version "
for i in range(count):
    d = os.path.join(root, "m%02d" % (i % 40), "s%03d" % (i % 500))
    os.makedirs(d, exist_ok=True)
    size = rnd.randint(1024, 8192)
    half = size // 2
    data = os.urandom(half) + (words * (size // len(words) + 1))[: size - half]
    with open(os.path.join(d, "file%05d.dat" % i), "wb") as f:
        f.write(data)
PY
make_package small "$small"

# ---- the ~300 MiB corpus: shared libraries and text ----------------------
corpus=$work/corpus.src
mkdir -p "$corpus/lib" "$corpus/text"
bin_limit=$((corpus_mib * 1024 * 1024 * 3 / 4))
total=$(copy_shared_libraries "$corpus/lib" "$bin_limit")
text_limit=$((corpus_mib * 1024 * 1024 - total))
python3 - "$corpus/text" "$text_limit" <<'PY'
import os, sys
out, limit = sys.argv[1], int(sys.argv[2])
buf, part, written = bytearray(), 0, 0
for src in ("/usr/share/doc", "/usr/include", "/usr/share/perl", "/usr/lib/python3", "/usr/share/common-licenses"):
    for d, _, files in sorted(os.walk(src)):
        for f in sorted(files):
            if not f.endswith((".h", ".txt", ".py", ".pm", ".hpp")) and f != "copyright":
                continue
            try:
                buf += open(os.path.join(d, f), "rb").read()
            except OSError:
                continue
            while len(buf) >= 1 << 20 and written < limit:
                open(os.path.join(out, "part%04d.txt" % part), "wb").write(buf[: 1 << 20])
                del buf[: 1 << 20]
                part += 1
                written += 1 << 20
            if written >= limit:
                sys.exit(0)
PY
make_package corpus "$corpus"
gzip -6 -c "$work/corpus.tar" > "$work/corpus.tar.gz"

# ---- timing ---------------------------------------------------------------
now() { date +%s.%N; }
elapsed() { awk "BEGIN { printf \"%.4f\\n\", $2 - $1 }"; }
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
ratio() { awk "BEGIN { printf \"%.3f\", $1 / $2 }"; }
timed() {  # command...: prints its wall time
  local t0 t1
  t0=$(now); "$@"; t1=$(now)
  elapsed "$t0" "$t1"
}
fresh() { rm -rf "$work/$1.out" "$work/$1.rec" "$work/tar.out"; mkdir -p "$work/$1.rec" "$work/tar.out"; sync; }
install() { "${use:-$driver}" install "$work/$1.pkg" "-sysroot=$work/sys"; }
uninstall() { "${use:-$driver}" uninstall "$work/$1.rec/install.log" "-sysroot=$work/sys"; }
# round PREFIX: the small-file install, second install and uninstall, and
# the corpus install, timed into $work/t.PREFIX*
round() {
  local p=$1
  fresh small
  timed install small >> "$work/t.${p}first"
  # Second install over the identical installation: nothing may change.
  find "$work/small.out" -type f -printf '%i %T@ %p\n' | sort > "$work/before.ls"
  timed install small >> "$work/t.${p}second"
  find "$work/small.out" -type f -printf '%i %T@ %p\n' | sort > "$work/after.ls"
  cmp -s "$work/before.ls" "$work/after.ls" || { echo "bench: the second install rewrote files" >&2; exit 1; }
  timed uninstall small >> "$work/t.${p}un"
  [ -z "$(find "$work/small.out" -type f 2> /dev/null | head -1)" ] || { echo "bench: uninstall left files" >&2; exit 1; }
  fresh corpus
  timed install corpus >> "$work/t.${p}big"
}

cat "$work"/*.pkg "$work"/*.tar "$work/corpus.tar.gz" > /dev/null   # warm the page cache
: > "$work/t.first"; : > "$work/t.tar"; : > "$work/t.second"; : > "$work/t.un"; : > "$work/t.rm"
: > "$work/t.big"; : > "$work/t.targz"
for p in "" base.; do
  : > "$work/t.${p}first"; : > "$work/t.${p}second"; : > "$work/t.${p}un"; : > "$work/t.${p}big"
done
for ((r = 0; r < runs; r++)); do
  # With a second build the two take turns at going first.
  if [ -n "$base_driver" ] && ((r % 2 == 0)); then use=$base_driver round base.; fi
  round ""
  if [ -n "$base_driver" ] && ((r % 2 == 1)); then use=$base_driver round base.; fi
  fresh small
  timed tar -C "$work/tar.out" -xf "$work/small.tar" >> "$work/t.tar"
  timed rm -rf "$work/tar.out" >> "$work/t.rm"
  fresh corpus
  timed tar -C "$work/tar.out" -xzf "$work/corpus.tar.gz" >> "$work/t.targz"
done
# The corpus checked below is this build's.
fresh corpus
install corpus
# The installed corpus must be exact.
(cd "$work/corpus.out" && find . -type f | sort | xargs md5sum) > "$work/inst.sums"
(cd "$corpus" && find . -type f ! -name install.xml | sort | xargs md5sum) > "$work/src.sums"
cmp -s "$work/inst.sums" "$work/src.sums" || { echo "bench: installed corpus differs" >&2; exit 1; }

# Where one more first and second install of the small files spend their
# time (the driver's -phases).
fresh small
phases_first=$("$driver" install "$work/small.pkg" "-sysroot=$work/sys" -phases 2>&1)
phases_second=$("$driver" install "$work/small.pkg" "-sysroot=$work/sys" -phases 2>&1)

m() { median < "$work/t.$1"; }
mib() { awk "BEGIN { printf \"%.1f\", $1 / 1048576 }"; }
echo "small files: $small_files files of 1 to 8 KiB, $(mib "$(du -sb --exclude=install.xml "$small" | cut -f1)") MiB"
echo "corpus: $(find "$corpus" -type f | wc -l) files, $(mib "$(du -sb "$corpus" | cut -f1)") MiB"
echo "packed with ${solid[*]:-the default solid blocks}; medians of $runs interleaved runs:"
printf '  install small files        %7.3f s\n' "$(m first)"
printf '  tar -xf                    %7.3f s   install/tar -xf     = %s (goal <= 1.3)\n' "$(m tar)" "$(ratio "$(m first)" "$(m tar)")"
printf '  second install (identical) %7.3f s   second/first        = %s (goal <= 0.5)\n' "$(m second)" "$(ratio "$(m second)" "$(m first)")"
printf '  uninstall small files      %7.3f s\n' "$(m un)"
printf '  rm -rf                     %7.3f s   uninstall/rm -rf    = %s (goal <= 1.5)\n' "$(m rm)" "$(ratio "$(m un)" "$(m rm)")"
printf '  install corpus             %7.3f s\n' "$(m big)"
printf '  tar -xzf                   %7.3f s   install/tar -xzf    = %s (goal <= 0.6)\n' "$(m targz)" "$(ratio "$(m big)" "$(m targz)")"
echo "  first install  ${phases_first#phases: }"
echo "  second install ${phases_second#phases: }"
if [ -n "$base_driver" ]; then
  echo "the same rounds with the engine of $BASE (before):"
  printf '  install small files        %7.3f s   install/tar -xf     = %s\n' "$(m base.first)" "$(ratio "$(m base.first)" "$(m tar)")"
  printf '  second install (identical) %7.3f s   second/first        = %s\n' "$(m base.second)" "$(ratio "$(m base.second)" "$(m base.first)")"
  printf '  uninstall small files      %7.3f s   uninstall/rm -rf    = %s\n' "$(m base.un)" "$(ratio "$(m base.un)" "$(m rm)")"
  printf '  install corpus             %7.3f s   install/tar -xzf    = %s\n' "$(m base.big)" "$(ratio "$(m base.big)" "$(m targz)")"
fi
