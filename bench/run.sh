#!/usr/bin/env bash
# Package benchmark: verifying and extracting a ~300 MiB package of mixed
# binaries and text, against tar -xzf and tar -xf of the same files; MD5
# throughput against md5sum; the launcher's peak RSS against the inflated
# payload. The corpus is copied from this machine into a temporary folder,
# which is removed at the end. Not part of the test suite.
# Usage: bench/run.sh BUILD_DIR   (CORPUS_MIB=300 RUNS=3 to change the size
# and the number of timed runs; the best run counts)
set -euo pipefail

build=${1:-build}
bin=$(cd "$build/bin" && pwd)
bench_bin=$(cd "$build/bench" 2>/dev/null && pwd || true)
corpus_mib=${CORPUS_MIB:-300}
runs=${RUNS:-3}
for tool in tolva-pack tolva-launcher; do
  [ -x "$bin/$tool" ] || { echo "bench: $bin/$tool is missing; build first" >&2; exit 1; }
done
md5_bench=$bin/md5_bench
peak_rss=$bin/peak_rss
[ -x "$md5_bench" ] || md5_bench=$bench_bin/md5_bench
[ -x "$peak_rss" ] || peak_rss=$bench_bin/peak_rss
for tool in "$md5_bench" "$peak_rss"; do
  [ -x "$tool" ] || { echo "bench: $tool is missing (bench/ is built when libbenchmark-dev is installed)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tolva_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
corpus=$work/corpus
mkdir -p "$corpus/lib" "$corpus/text"

# ---- corpus: shared libraries (binaries) and concatenated text ----------
bin_limit=$((corpus_mib * 1024 * 1024 * 3 / 4))
text_limit=$((corpus_mib * 1024 * 1024 - bin_limit))
total=0
while IFS= read -r -d '' f; do
  size=$(stat -c %s "$f")
  [ $((total + size)) -gt $bin_limit ] && continue
  [ -e "$corpus/lib/${f##*/}" ] && continue
  cp "$f" "$corpus/lib/"
  total=$((total + size))
done < <(find /usr/lib/x86_64-linux-gnu /usr/lib -maxdepth 2 -type f -name '*.so*' -size +8k -print0 2>/dev/null | sort -z)
bin_total=$total

# Text in 1 MiB files, cut from whatever plain text the machine carries.
text_sources=(/usr/share/doc /usr/include /usr/share/perl /usr/share/perl5 /usr/lib/python3 /usr/share/common-licenses)
chunk=0
total=0
{
  find "${text_sources[@]}" -type f \( -name '*.h' -o -name '*.txt' -o -name 'copyright' \
    -o -name '*.py' -o -name '*.pm' -o -name 'README*' -o -name '*.hpp' \) -print0 2>/dev/null |
    sort -z | xargs -0 cat 2>/dev/null || true
} | while [ $total -lt $text_limit ]; do
  out=$(printf '%s/text/part%04d.txt' "$corpus" "$chunk")
  head -c 1048576 > "$out" || true
  size=$(stat -c %s "$out")
  [ "$size" -eq 0 ] && { rm -f "$out"; break; }
  total=$((total + size))
  chunk=$((chunk + 1))
done
text_total=$(du -sb "$corpus/text" | cut -f1)
files=$(find "$corpus" -type f | wc -l)
corpus_bytes=$((bin_total + text_total))

# ---- the package: every corpus file is an FN of the launcher description -
desc=$work/launcher.xml
aliases=()
{
  echo "<QuarnGroupInstallation><FileSet>"
  n=0
  while IFS= read -r rel; do
    dir=${rel%/*}
    echo "<FN Alias=\"f$n\" Dest=\"out/$dir\">$rel</FN>"
    n=$((n + 1))
  done < <(cd "$work" && find corpus -type f | sort)
  # tolva-pack refuses a launcher package without a front-end and a
  # product package; the runs below only unpack the corpus entries.
  echo "<FN Alias=\"installer_console\" Dest=\"fe\" Executable=\"1\">fe.sh</FN>"
  echo "<FN Alias=\"binary\" Dest=\"fe\">fe.sh</FN>"
  echo "</FileSet></QuarnGroupInstallation>"
} > "$desc"
printf '#!/bin/sh\nexit 0\n' > "$work/fe.sh"
n_files=$(grep -c '<FN Alias="f' "$desc")
for ((i = 0; i < n_files; i++)); do aliases+=("-unpack=f$i"); done

pkg=$work/setup.bin
pack_start=$(date +%s.%N)
"$bin/tolva-pack" -o "$pkg" --launcher "$bin/tolva-launcher" --template "$desc" > /dev/null
pack_end=$(date +%s.%N)
pkg_bytes=$(stat -c %s "$pkg")

tar -C "$work" -cf "$work/corpus.tar" corpus
gzip -6 -c "$work/corpus.tar" > "$work/corpus.tar.gz"

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.4f\", $1 }"; }
elapsed() { calc "$2 - $1"; }
best_of() {  # command... ; prints the best wall time of $runs runs
  local best="" t0 t1 t
  for ((r = 0; r < runs; r++)); do
    "$@" prepare
    t0=$(now); "$@" run; t1=$(now)
    t=$(elapsed "$t0" "$t1")
    if [ -z "$best" ] || [ "$(calc "($t < $best) ? 1 : 0")" = 1.0000 ]; then best=$t; fi
  done
  echo "$best"
}

launcher_case() {
  case $1 in
    prepare) rm -rf "$work/run"; mkdir -m 700 "$work/run"; cp "$pkg" "$work/run/setup.bin" ;;
    run) "$work/run/setup.bin" -quiet "${aliases[@]}" > /dev/null ;;
  esac
}
targz_case() {
  case $1 in
    prepare) rm -rf "$work/run"; mkdir -m 700 "$work/run" ;;
    run) tar -C "$work/run" -xzf "$work/corpus.tar.gz" ;;
  esac
}
tar_case() {
  case $1 in
    prepare) rm -rf "$work/run"; mkdir -m 700 "$work/run" ;;
    run) tar -C "$work/run" -xf "$work/corpus.tar" ;;
  esac
}

# Warm the page cache for everything read below.
cat "$pkg" "$work/corpus.tar" "$work/corpus.tar.gz" > /dev/null

t_launcher=$(best_of launcher_case)
# The extraction must be complete and exact.
(cd "$work/run/out" && find corpus -type f | sort | xargs md5sum) > "$work/launcher.sums"
(cd "$work" && find corpus -type f | sort | xargs md5sum) > "$work/corpus.sums"
cmp -s "$work/launcher.sums" "$work/corpus.sums" || { echo "bench: extracted files differ from the corpus" >&2; exit 1; }
t_targz=$(best_of targz_case)
t_tar=$(best_of tar_case)

# MD5 over the package itself, as the integrity check reads it.
md5_line=$("$md5_bench" "$pkg" "$runs" 2> "$work/md5.err")
t_md5=$(sed -n 's/.*best \([0-9.]*\) s.*/\1/p' "$work/md5.err")
md5sum_case() { case $1 in prepare) : ;; run) md5sum "$pkg" > "$work/md5sum.out" ;; esac; }
t_md5sum=$(best_of md5sum_case)
[ "${md5_line%% *}" = "$(cut -d' ' -f1 "$work/md5sum.out")" ] || { echo "bench: MD5 digests differ" >&2; exit 1; }

launcher_case prepare
"$peak_rss" "$work/rss.out" "$work/run/setup.bin" -quiet "${aliases[@]}" > /dev/null
rss_kib=$(awk '{print $2}' "$work/rss.out")
# Inflated payload: the record stream (a 608-byte header per file, the
# contents, the end record).
inflated=$((corpus_bytes + (n_files + 1) * 608))

mib() { awk "BEGIN { printf \"%.1f\", $1 / 1048576 }"; }
ratio() { awk "BEGIN { printf \"%.3f\", $1 / $2 }"; }
echo "corpus: $files files, $(mib $corpus_bytes) MiB ($(mib $bin_total) MiB binaries, $(mib $text_total) MiB text)"
echo "package: $(mib $pkg_bytes) MiB, packed in $(printf '%.2f' "$(elapsed "$pack_start" "$pack_end")") s; tar.gz $(mib "$(stat -c %s "$work/corpus.tar.gz")") MiB"
echo "best of $runs runs:"
printf '  launcher verify+extract  %7.3f s\n' "$t_launcher"
printf '  tar -xzf                 %7.3f s   launcher/tar -xzf = %s (goal <= 0.6)\n' "$t_targz" "$(ratio "$t_launcher" "$t_targz")"
printf '  tar -xf                  %7.3f s   launcher/tar -xf  = %s (goal <= 2.5)\n' "$t_tar" "$(ratio "$t_launcher" "$t_tar")"
printf '  MD5 (md5_bench)          %7.3f s   %s MiB/s\n' "$t_md5" "$(awk "BEGIN { printf \"%.1f\", $pkg_bytes / 1048576 / $t_md5 }")"
printf '  md5sum                   %7.3f s   md5_bench/md5sum throughput = %s (goal >= 0.95)\n' "$t_md5sum" "$(ratio "$t_md5sum" "$t_md5")"
printf '  launcher peak RSS        %7s MiB  inflated payload %s MiB, ratio = %s (goal <= 1.6)\n' \
  "$(mib $((rss_kib * 1024)))" "$(mib $inflated)" "$(ratio $((rss_kib * 1024)) $inflated)"
