#!/usr/bin/env bash
# Package benchmark: a package's verify-and-extract against the tools a
# user would pick instead (tar -xzf, tar -xf, a makeself archive), on
# inputs shaped like real products:
#   corpus  a tree of at least 5,000 files with their folders: libraries,
#           headers and documentation copied from this machine (~300 MiB)
#   small   20,000 files of 1 to 8 KiB in 20 folders
#   50mib   50 MiB of the corpus's files, picked in a fixed random order
#           (time per MiB at a small size, with the corpus's mix)
#   1gib    the corpus copied until it holds 1 GiB
# Every round runs the commands interleaved (A B C D, A B C D, ...), each
# into a fresh target folder made outside the timing; the medians, the
# per-round ratios and the peak RSS of each command are printed, with the
# packing time and peak RSS of tolva-pack. Nothing here is a test: `make
# bench` runs it, `make test` does not.
# Usage: bench/run.sh [BUILD_DIR]
#   ROUNDS=5        rounds per case (at least 5 are meaningful)
#   CASES="corpus small 50mib 1gib"
#   CORPUS_MIB=300  size of the corpus
# makeself is compared only when it is installed (Debian: makeself).
set -euo pipefail

build=${1:-build}
bin=$(cd "$build/bin" && pwd)
rounds=${ROUNDS:-5}
cases=${CASES:-corpus small 50mib 1gib}
corpus_mib=${CORPUS_MIB:-300}
for tool in tolva-pack tolva-launcher peak_rss; do
  [ -x "$bin/$tool" ] || { echo "bench: $bin/$tool is missing; build first (peak_rss comes with bench/)" >&2; exit 1; }
done
have_makeself=0
command -v makeself > /dev/null 2>&1 && have_makeself=1
[ $have_makeself = 1 ] || echo "bench: makeself is not installed; its column is skipped" >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/tolva_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mib() { awk "BEGIN { printf \"%.1f\", $1 / 1048576 }"; }

# ---- inputs ------------------------------------------------------------------

# Names the launcher description can carry as they are.
plain_names() { grep -E '^[A-Za-z0-9._+/-]+$' || true; }

make_corpus() {  # DIR MIB
  local dir=$1 limit=$(($2 * 1048576))
  mkdir -p "$dir"
  {
    find /usr/include /usr/share/doc /usr/share/man -type f -readable -printf '%s %p\n' 2>/dev/null
    find /usr/lib/x86_64-linux-gnu /usr/lib -maxdepth 2 -type f -readable -name '*.so*' -printf '%s %p\n' 2>/dev/null
  } | sort -k2 | awk -v limit="$limit" '{ if (total + $1 <= limit) { total += $1; print substr($0, index($0, " ") + 1) } }' |
    sed 's|^/||' | plain_names > "$work/list"
  # Hard links become copies: tar would otherwise store and extract each
  # linked file once, which no package of separate files can do.
  tar --hard-dereference -C / -cf - -T "$work/list" 2>/dev/null | tar -C "$dir" -xf -
}

make_small() {  # DIR: 20,000 files of 1 to 8 KiB of header text
  local dir=$1
  mkdir -p "$dir"
  { find /usr/include -type f -name '*.h' -readable 2>/dev/null | sort | head -400 | xargs cat 2>/dev/null |
      head -c 4194304 > "$work/text"; } || true  # the cut ends the pipe early
  for ((d = 0; d < 20; d++)); do mkdir -p "$dir/d$d"; done
  awk -v dir="$dir" 'BEGIN { srand(42); RS = "^$" } { text = $0 } END {
    n = length(text)
    for (i = 0; i < 20000; i++) {
      size = 1024 + int(rand() * 7169)
      at = 1 + int(rand() * (n - size))
      f = sprintf("%s/d%d/f%05d.txt", dir, i % 20, i)
      printf "%s", substr(text, at, size) > f
      close(f)
    }
  }' "$work/text"
}

take_sample_mib() {  # SRC DEST MIB: files of SRC in a fixed random order, up to MIB
  local src=$1 dest=$2 limit=$(($3 * 1048576))
  (cd "$src" && find . -type f -printf '%s %p\n' | sort -k2 |
    awk 'BEGIN { srand(7) } { printf "%.9f %s\n", rand(), $0 }' | sort -k1,1 | cut -d' ' -f2- |
    awk -v limit="$limit" '{ if (total + $1 <= limit) { total += $1; print substr($0, index($0, " ") + 1) } }') > "$work/list"
  mkdir -p "$dest"
  tar -C "$src" -cf - -T "$work/list" | tar -C "$dest" -xf -
}

grow_to_mib() {  # SRC DEST MIB: copies of SRC until DEST holds MIB
  local src=$1 dest=$2 limit=$(($3 * 1048576)) k=0
  mkdir -p "$dest"
  while [ "$(du -sb "$dest" | cut -f1)" -lt "$limit" ]; do
    cp -r "$src" "$dest/copy$k"
    k=$((k + 1))
  done
}

# ---- one case ----------------------------------------------------------------

run_case() {  # NAME TREE (TREE's parent holds TREE as folder "data")
  local name=$1 tree=$2 case_dir="$work/$name"
  local files bytes
  files=$(find "$tree" -type f | wc -l)
  bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ t += $1 } END { print t + 0 }')

  # The package: every file an FN of the launcher description, extracted
  # below out/ in unpack mode.
  local desc="$case_dir/launcher.xml"
  (cd "$case_dir" && find data -type f | sort) | awk '
    BEGIN { print "<QuarnGroupInstallation><FileSet>" }
    { dir = $0; sub(/\/[^\/]*$/, "", dir); printf "<FN Alias=\"f%d\" Dest=\"out/%s\">%s</FN>\n", NR, dir, $0 }
    END {
      # tolva-pack refuses a launcher package without a front-end and a
      # product package; the runs below only unpack the data entries.
      print "<FN Alias=\"installer_console\" Dest=\"fe\" Executable=\"1\">fe.sh</FN>"
      print "<FN Alias=\"binary\" Dest=\"fe\">fe.sh</FN>"
      print "</FileSet></QuarnGroupInstallation>" }' > "$desc"
  printf '#!/bin/sh\nexit 0\n' > "$case_dir/fe.sh"
  local -a unpack=()
  for ((i = 1; i <= files; i++)); do unpack+=("-unpack=f$i"); done

  local pack_start pack_end pkg="$case_dir/setup.bin"
  pack_start=$(now)
  "$bin/peak_rss" "$case_dir/pack.rss" "$bin/tolva-pack" -o "$pkg" --launcher "$bin/tolva-launcher" --template "$desc" > /dev/null
  pack_end=$(now)
  # The same package signed, run with -verifyKey=: what checking the
  # signature adds to a run.
  local signed="$case_dir/signed.bin"
  "$bin/tolva-pack" -o "$signed" --launcher "$bin/tolva-launcher" --template "$desc" --sign "$work/bench.key" > /dev/null
  tar -C "$case_dir" -cf "$case_dir/data.tar" data
  gzip -6 -c "$case_dir/data.tar" > "$case_dir/data.tar.gz"
  if [ $have_makeself = 1 ]; then
    makeself --quiet --nox11 "$case_dir/data" "$case_dir/data.run" "bench $name" true > /dev/null 2>&1
  fi
  cat "$pkg" "$signed" "$case_dir/data.tar" "$case_dir/data.tar.gz" > /dev/null
  [ $have_makeself = 1 ] && cat "$case_dir/data.run" > /dev/null

  local target="$case_dir/target"
  fresh() { rm -rf "$target"; mkdir -m 700 "$target"; }
  cmd_launcher() { "$target/setup.bin" -quiet "${unpack[@]}" > /dev/null; }
  cmd_signed() { "$target/setup.bin" -quiet "-verifyKey=$public_key" "${unpack[@]}" > /dev/null; }
  cmd_targz() { tar -C "$target" -xzf "$case_dir/data.tar.gz"; }
  cmd_tar() { tar -C "$target" -xf "$case_dir/data.tar"; }
  cmd_makeself() { "$case_dir/data.run" --quiet --noexec --nox11 --target "$target/data" > /dev/null; }
  prepare() {
    fresh
    [ "$1" = launcher ] && cp "$pkg" "$target/setup.bin"
    [ "$1" = signed ] && cp "$signed" "$target/setup.bin"
    return 0
  }

  local tools="launcher signed targz tar"
  [ $have_makeself = 1 ] && tools="$tools makeself"
  declare -A times=()
  local t0 t1 r tool
  for ((r = 0; r < rounds; r++)); do
    for tool in $tools; do
      prepare "$tool"
      t0=$(now); "cmd_$tool"; t1=$(now)
      times[$tool]="${times[$tool]:-} $(calc "$t1 - $t0")"
    done
  done
  # The extraction must be complete and exact.
  prepare launcher; cmd_launcher
  (cd "$target/out" && find data -type f | sort | xargs md5sum) > "$case_dir/got.sums"
  (cd "$case_dir" && find data -type f | sort | xargs md5sum) > "$case_dir/want.sums"
  cmp -s "$case_dir/got.sums" "$case_dir/want.sums" || { echo "bench: $name: extracted files differ" >&2; exit 1; }

  declare -A rss=()
  for tool in $tools; do
    prepare "$tool"
    case $tool in
      launcher) "$bin/peak_rss" "$case_dir/rss" "$target/setup.bin" -quiet "${unpack[@]}" > /dev/null ;;
      signed) "$bin/peak_rss" "$case_dir/rss" "$target/setup.bin" -quiet "-verifyKey=$public_key" "${unpack[@]}" > /dev/null ;;
      targz) "$bin/peak_rss" "$case_dir/rss" tar -C "$target" -xzf "$case_dir/data.tar.gz" ;;
      tar) "$bin/peak_rss" "$case_dir/rss" tar -C "$target" -xf "$case_dir/data.tar" ;;
      makeself) "$bin/peak_rss" "$case_dir/rss" "$case_dir/data.run" --quiet --noexec --nox11 --target "$target/data" > /dev/null ;;
    esac
    rss[$tool]=$(awk '$1 == "peak_rss_kib" { print $2 }' "$case_dir/rss")
  done

  echo
  echo "== $name: $files files, $(mib "$bytes") MiB; package $(mib "$(stat -c %s "$pkg")") MiB," \
    "tar.gz $(mib "$(stat -c %s "$case_dir/data.tar.gz")") MiB"
  printf '   tolva-pack: %.2f s, peak RSS %s MiB\n' "$(calc "$pack_end - $pack_start")" \
    "$(mib $(($(awk '$1 == "peak_rss_kib" { print $2 }' "$case_dir/pack.rss") * 1024)))"
  local m_launcher
  m_launcher=$(echo "${times[launcher]}" | median)
  printf '   %-22s median %7.3f s  %6.2f ms/MiB  peak RSS %7s MiB\n' "launcher verify+extract" \
    "$m_launcher" "$(calc "$m_launcher * 1000 * 1048576 / $bytes")" "$(mib $((rss[launcher] * 1024)))"
  {
    local -a a=(${times[launcher]}) b=(${times[signed]})
    local per="" m_signed
    m_signed=$(echo "${times[signed]}" | median)
    for ((r = 0; r < rounds; r++)); do per="$per $(calc "${b[$r]} / ${a[$r]}")"; done
    printf '   %-22s median %7.3f s  signed/unsigned = %s  (rounds:%s)  signature check = %s%% of the unsigned run\n' \
      "signed, -verifyKey=" "$m_signed" "$(calc "$m_signed / $m_launcher")" "$per" \
      "$(calc "($m_signed - $m_launcher) * 100 / $m_launcher")"
    [ -x "$bin/signature_bench" ] && "$bin/signature_bench" "$signed" "$public_key" "$rounds"
  }
  for tool in $tools; do
    [ "$tool" = launcher ] || [ "$tool" = signed ] && continue
    local m label
    m=$(echo "${times[$tool]}" | median)
    case $tool in targz) label="tar -xzf" ;; tar) label="tar -xf" ;; makeself) label="makeself --noexec" ;; esac
    local -a a=(${times[launcher]}) b=(${times[$tool]})
    local per=""
    for ((r = 0; r < rounds; r++)); do per="$per $(calc "${a[$r]} / ${b[$r]}")"; done
    printf '   %-22s median %7.3f s  launcher/it = %s  (rounds:%s)  peak RSS %7s MiB\n' "$label" "$m" \
      "$(calc "$m_launcher / $m")" "$per" "$(mib $((rss[$tool] * 1024)))"
  done
  rm -rf "$target" "$case_dir/data.tar" "$case_dir/data.tar.gz" "$case_dir/data.run" "$pkg" "$signed" "$signed.minisig"
}

"$bin/tolva-pack" --keygen --no-password --secret-key "$work/bench.key" --key "$work/bench.pub" > /dev/null
public_key=$(sed -n 2p "$work/bench.pub")
echo "rounds: $rounds; commands interleaved; medians; ratios are launcher time / other time"
for name in $cases; do
  mkdir -p "$work/$name"
  case $name in
    corpus) make_corpus "$work/$name/data" "$corpus_mib" ;;
    small) make_small "$work/$name/data" ;;
    50mib)
      [ -d "$work/corpus/data" ] || make_corpus "$work/corpus/data" "$corpus_mib"
      take_sample_mib "$work/corpus/data" "$work/$name/data" 50 ;;
    1gib)
      [ -d "$work/corpus/data" ] || make_corpus "$work/corpus/data" "$corpus_mib"
      grow_to_mib "$work/corpus/data" "$work/$name/data" 1024 ;;
    *) echo "bench: unknown case $name" >&2; exit 2 ;;
  esac
  run_case "$name" "$work/$name/data"
  [ "$name" = corpus ] || rm -rf "$work/$name"
done
