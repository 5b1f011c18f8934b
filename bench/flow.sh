#!/usr/bin/env bash
# Whole-flow benchmark, the reference for install speed and memory: a
# package users run, from start to an installed product (the launcher
# checks and unpacks, tolva-console -auto -sysroot= installs), against the
# tools a user would pick instead, on inputs shaped like real products:
#   corpus     a tree of 5,000+ files with their folders: headers,
#              documentation and shared libraries of this machine (~300 MiB)
#   small20k   20,000 files of 1 to 8 KiB in 20 x 25 folders
#   small100k  100,000 such files in 20 x 125 folders
#   1gib       copies of the corpus until the tree holds 1 GiB
#   3gib       the same up to 3 GiB (skipped when the disk lacks room)
# Tools, each into a fresh target made outside the timing:
#   tolva      the package (gzip solid blocks, the default)
#   tolva-zstd the package packed with --compress zstd (when tolva-pack
#              has it)
#   makeself   a makeself archive of the tree, --noexec --target
#   dpkg       dpkg -i of a .deb (gzip) of the tree into a staging root
#              with its own admin folder (--root)
#   tar.gz     tar -xzf;  tar  tar -xf;  zstd  zstd -d | tar -x (of
#              tar -c | zstd -19)
# and, for the installed tree: the second install over an identical one
# (tolva; dpkg -i of the same .deb; tar -xf over the tree) and the
# uninstall (tolva's uninstaller; dpkg -r; rm -rf).
# Rounds run the tools interleaved (A B C ..., A B C ...); medians, ratios
# (tolva's time over the other's) and per-round ratios are printed, with
# the peak memory of the whole process tree of each command (launcher,
# front-end and engine together, sampled) and the size of every package.
# Nothing here is a test: `make bench` runs it, `make test` does not.
# Usage: bench/flow.sh [BUILD_DIR]
#   ROUNDS=5          rounds per case (ROUNDS_LARGE=3 for 1gib and 3gib)
#   CASES="corpus small20k small100k 1gib 3gib"
#   CORPUS_MIB=300    size of the corpus
#   ZSTD_LEVEL=19     level of tolva-zstd and of the zstd tarball
#   KEEP_WORK=1       keep the work folder
# Missing peers (makeself, dpkg-deb, zstd) are skipped with a message.
set -euo pipefail

build=${1:-build}
bin=$(cd "$build/bin" && pwd)
rounds=${ROUNDS:-5}
rounds_large=${ROUNDS_LARGE:-3}
cases=${CASES:-corpus small20k small100k 1gib 3gib}
corpus_mib=${CORPUS_MIB:-300}
zstd_level=${ZSTD_LEVEL:-19}
for tool in tolva-pack tolva-launcher tolva-console peak_rss; do
  [ -x "$bin/$tool" ] || { echo "bench: $bin/$tool is missing; build first (peak_rss comes with bench/)" >&2; exit 1; }
done
have() { command -v "$1" > /dev/null 2>&1; }
peers="tar.gz tar"
if have makeself; then peers="makeself $peers"; else echo "bench: makeself is not installed; its column is skipped" >&2; fi
if have dpkg-deb && have dpkg; then peers="$peers dpkg"; else echo "bench: dpkg-deb is missing; the dpkg column is skipped" >&2; fi
if have zstd; then peers="$peers zstd"; else echo "bench: zstd is not installed; its column is skipped" >&2; fi
ours="tolva"
if "$bin/tolva-pack" --help 2>&1 | grep -q -- '--compress'; then
  ours="tolva tolva-zstd"
else
  echo "bench: this tolva-pack has no --compress; tolva-zstd is skipped" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tolva_flow.XXXXXX")
if [ -n "${KEEP_WORK:-}" ]; then echo "bench: keeping $work"; else trap 'rm -rf "$work"' EXIT; fi
mkdir -p "$work/tmp"
# The launcher's work folder, and everything else temporary, lives here.
export TMPDIR=$work/tmp

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mib() { awk "BEGIN { printf \"%.1f\", $1 / 1048576 }"; }
size_of() { stat -c %s "$1"; }

# ---- inputs ------------------------------------------------------------------

# Names the template can carry as they are.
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

make_small() {  # DIR COUNT: files of 1 to 8 KiB of header text, 20 x (COUNT / 800) folders
  local dir=$1 count=$2
  { find /usr/include -type f -name '*.h' -readable 2>/dev/null | sort | head -400 | xargs cat 2>/dev/null |
      head -c 4194304 > "$work/text"; } || true  # the cut ends the pipe early
  awk -v dir="$dir" -v count="$count" 'BEGIN { srand(42); RS = "^$" } { text = $0 } END {
    n = length(text); sub_dirs = int(count / 800); if (sub_dirs < 1) sub_dirs = 1
    for (i = 0; i < count; i++) {
      d = sprintf("%s/d%02d/s%03d", dir, i % 20, int(i / 20) % sub_dirs)
      if (!(d in made)) { system("mkdir -p " d); made[d] = 1 }
      size = 1024 + int(rand() * 7169)
      at = 1 + int(rand() * (n - size))
      f = sprintf("%s/f%06d.txt", d, i)
      printf "%s", substr(text, at, size) > f
      close(f)
    }
  }' "$work/text"
}

grow_to_mib() {  # SRC DEST MIB: copies of SRC until DEST holds MIB
  local src=$1 dest=$2 limit=$(($3 * 1048576)) k=0 have=0
  mkdir -p "$dest"
  local one
  one=$(du -sb "$src" | cut -f1)
  while [ $((have + one)) -le "$limit" ]; do
    cp -r "$src" "$dest/copy$k"
    have=$((have + one))
    k=$((k + 1))
  done
  # The rest from a partial copy, file by file in a fixed order.
  (cd "$src" && find . -type f -printf '%s %p\n' | sort -k2 |
    awk -v limit=$((limit - have)) '{ if (total + $1 <= limit) { total += $1; print substr($0, index($0, " ") + 1) } }') > "$work/list"
  mkdir -p "$dest/copy$k"
  tar -C "$src" -cf - -T "$work/list" | tar -C "$dest/copy$k" -xf -
}

# ---- packages ----------------------------------------------------------------

# write_template CASE_DIR: a product template that installs tree/ below
# [STDROOT] = $SYSROOT/opt/product, with its action log and the template
# itself below [STDROOT]/uninstall (the uninstall reads it from there).
write_template() {
  local case_dir=$1
  {
    cat <<'XML'
<QuarnGroupInstallation>
 <ProductDesc><Fullname>Product</Fullname><MajorVersion>1</MajorVersion>
  <MinorVersion>0</MinorVersion><MinestVersion>0</MinestVersion></ProductDesc>
 <InstallerControlVariables><InstallError>INSTALL_ERROR</InstallError>
  <UninstallError>UNINSTALL_ERROR</UninstallError></InstallerControlVariables>
 <Installation>
  <Uninstall><InstallLogFile>[STDROOT]/uninstall/install.log</InstallLogFile>
   <InstallBackupFile>[STDROOT]/uninstall/backup.dat</InstallBackupFile>
   <UninstallXmlFile>[STDROOT]/uninstall/install.xml</UninstallXmlFile></Uninstall>
  <DefValues>
   <Value Name="SYSROOT" DataType="value" UseOld="1"></Value>
   <Value Name="STDROOT" DataType="value" UseOld="1">$SYSROOT/opt/product</Value>
   <Value Name="INSTALL_ERROR" DataType="value">0</Value>
   <Value Name="UNINSTALL_ERROR" DataType="value">0</Value>
  </DefValues>
 </Installation>
 <UninstallWildcards>
  <Files Dest="[STDROOT]/uninstall">install.log</Files>
  <Files Dest="[STDROOT]/uninstall">backup.dat</Files>
 </UninstallWildcards>
 <FileSet Name="Records"><FN Alias="install.xml" Dest="[STDROOT]/uninstall">install.xml</FN></FileSet>
 <FileSet Name="Tree">
XML
    (cd "$case_dir" && find tree -type f | sort) |
      awk '{ dir = $0; sub(/\/[^\/]*$/, "", dir); printf "  <FN Alias=\"f%d\" Dest=\"[STDROOT]/%s\">%s</FN>\n", NR, dir, $0 }'
    cat <<'XML'
 </FileSet>
 <Dialogs>
  <CopyProgress Special="AutoNext"/>
  <Finish Special="Finish" Condition="[INSTALL_ERROR]==0"/>
  <BadFinish Special="BadFinish;Finish" Condition="[INSTALL_ERROR]==1"/>
 </Dialogs>
 <UninstallDialogs>
  <CopyProgress Special="AutoNext"/>
  <Finish Special="Finish" Condition="[UNINSTALL_ERROR]==0"/>
  <BadFinish Special="BadFinish;Finish" Condition="[UNINSTALL_ERROR]==1"/>
 </UninstallDialogs>
</QuarnGroupInstallation>
XML
  } > "$case_dir/install.xml"
}

# make_run CASE_DIR OUT [PACK_OPTIONS...]: the package users run. The
# product package is compressed already, so the launcher package stores it
# as it is (--store binary, as tolva-pack --product does): the launcher
# hands it over in place instead of copying it out.
make_run() {
  local case_dir=$1 out=$2
  shift 2
  local pkg=$case_dir/pkg
  rm -rf "$pkg"
  mkdir -p "$pkg"
  "$bin/tolva-pack" -o "$pkg/product.bin" "$@" --template "$case_dir/install.xml" > /dev/null
  cp "$bin/tolva-console" "$pkg/tolva-console"
  cat > "$pkg/launcher.xml" <<'XML'
<QuarnGroupInstallation><FileSet>
 <FN Alias="installer_console" Dest="install_files/console" Executable="1">tolva-console</FN>
 <FN Alias="binary" Dest="install_files/binary">product.bin</FN>
</FileSet></QuarnGroupInstallation>
XML
  "$bin/tolva-pack" -o "$out" --launcher "$bin/tolva-launcher" --store binary --template "$pkg/launcher.xml" > /dev/null
  rm -rf "$pkg"
}

make_deb() {  # CASE_DIR OUT
  local case_dir=$1 out=$2 root=$1/deb
  rm -rf "$root"
  mkdir -p "$root/DEBIAN" "$root/opt/product"
  printf 'Package: product\nVersion: 1.0\nArchitecture: all\nMaintainer: Bench <bench@tolva.example>\nDescription: benchmark tree\n' \
    > "$root/DEBIAN/control"
  cp -al "$case_dir/tree" "$root/opt/product/tree"
  dpkg-deb --root-owner-group -Zgzip --build "$root" "$out" > /dev/null
  rm -rf "$root"
}

# ---- one case ----------------------------------------------------------------

run_case() {  # NAME ROUNDS (the tree is $work/NAME/tree)
  local name=$1 case_rounds=$2 case_dir="$work/$1"
  local tree=$case_dir/tree files bytes
  files=$(find "$tree" -type f | wc -l)
  bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ t += $1 } END { print t + 0 }')

  write_template "$case_dir"
  local t0 t1
  declare -A pack_time=() size=()
  t0=$(now); make_run "$case_dir" "$case_dir/tolva.run"; t1=$(now)
  pack_time[tolva]=$(calc "$t1 - $t0"); size[tolva]=$(size_of "$case_dir/tolva.run")
  if [[ " $ours " == *" tolva-zstd "* ]]; then
    t0=$(now); make_run "$case_dir" "$case_dir/tolva-zstd.run" --compress "zstd:$zstd_level"; t1=$(now)
    pack_time[tolva-zstd]=$(calc "$t1 - $t0"); size[tolva-zstd]=$(size_of "$case_dir/tolva-zstd.run")
  fi
  tar -C "$case_dir" -cf "$case_dir/tree.tar" tree
  size[tar]=$(size_of "$case_dir/tree.tar")
  gzip -6 -c "$case_dir/tree.tar" > "$case_dir/tree.tar.gz"
  size[tar.gz]=$(size_of "$case_dir/tree.tar.gz")
  local p
  for p in $peers; do
    case $p in
      makeself)
        makeself --quiet --nox11 --gzip "$tree" "$case_dir/tree.makeself.run" "bench $name" true > /dev/null 2>&1
        size[makeself]=$(size_of "$case_dir/tree.makeself.run") ;;
      dpkg) make_deb "$case_dir" "$case_dir/tree.deb"; size[dpkg]=$(size_of "$case_dir/tree.deb") ;;
      zstd)
        zstd -q -T0 "-$zstd_level" -c "$case_dir/tree.tar" > "$case_dir/tree.tar.zst"
        size[zstd]=$(size_of "$case_dir/tree.tar.zst") ;;
    esac
  done
  cat "$case_dir"/*.run "$case_dir"/tree.* > /dev/null  # the page cache holds every input

  local target=$case_dir/target
  fresh() {
    rm -rf "$target"
    mkdir -p "$target"
    rm -rf "$TMPDIR"/*
    # Nothing an earlier tool left dirty in the page cache may be written
    # back during this tool's turn: on a file system mounted with online
    # discard, deleting written-back files waits for the device (100,000
    # small files: 3 s while they are still only in memory, 25-55 s once
    # they are on disk), so the tool after the one that pushed the machine
    # over its writeback threshold would pay for it.
    sync
    if [ "$1" = dpkg ]; then
      mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates" "$target/var/lib/dpkg/triggers"
      : > "$target/var/lib/dpkg/status"
    fi
    return 0
  }
  # cmd TOOL PHASE: PHASE is first (into the fresh target), second (over
  # the identical tree the first left) or remove.
  cmd() {
    local tool=$1 phase=$2
    case $tool:$phase in
      tolva:first | tolva:second | tolva-zstd:first | tolva-zstd:second)
        (cd "$case_dir" && "$case_dir/$tool.run" -quiet -auto -sysroot="$target" > "$case_dir/out.txt" 2>&1) ;;
      tolva:remove | tolva-zstd:remove)
        "$bin/tolva-console" -uninstallApp=Product -log="$target/opt/product/uninstall/install.log" \
          -sysroot="$target" -auto > "$case_dir/out.txt" 2>&1 ;;
      makeself:first) "$case_dir/tree.makeself.run" --quiet --noexec --nox11 --target "$target/tree" > /dev/null ;;
      dpkg:first | dpkg:second) dpkg --root="$target" --log=/dev/null -i "$case_dir/tree.deb" > /dev/null ;;
      dpkg:remove) dpkg --root="$target" --log=/dev/null -r product > /dev/null ;;
      tar.gz:first) tar -C "$target" -xzf "$case_dir/tree.tar.gz" ;;
      tar:first | tar:second) tar -C "$target" -xf "$case_dir/tree.tar" ;;
      tar:remove) rm -rf "$target/tree" ;;
      zstd:first) zstd -q -d -c "$case_dir/tree.tar.zst" | tar -C "$target" -xf - ;;
      *) return 1 ;;
    esac
  }
  phases_of() {
    case $1 in
      tolva | tolva-zstd | dpkg | tar) echo "first second remove" ;;
      *) echo first ;;
    esac
  }
  local tools="$ours $peers" r tool phase
  declare -A times=()
  for ((r = 0; r < case_rounds; r++)); do
    for tool in $tools; do
      fresh "$tool"
      for phase in $(phases_of "$tool"); do
        t0=$(now)
        cmd "$tool" "$phase" || { echo "bench: $name: $tool $phase failed:" >&2; cat "$case_dir/out.txt" >&2 2>/dev/null; exit 1; }
        t1=$(now)
        times[$tool:$phase]="${times[$tool:$phase]:-} $(calc "$t1 - $t0")"
        if [ "$r" = 0 ] && [ "$phase" = first ] && [[ $tool == tolva* ]]; then
          # Every file installed exactly.
          (cd "$target/opt/product" && find tree -type f | sort | xargs md5sum) > "$case_dir/got.sums"
          (cd "$case_dir" && find tree -type f | sort | xargs md5sum) > "$case_dir/want.sums"
          cmp -s "$case_dir/got.sums" "$case_dir/want.sums" || { echo "bench: $name: $tool installed other files" >&2; exit 1; }
        fi
        if [ "$r" = 0 ] && [ "$phase" = remove ] && [[ $tool == tolva* ]]; then
          [ -z "$(find "$target/opt/product" -type f 2> /dev/null | head -1)" ] ||
            { echo "bench: $name: $tool's uninstall left files" >&2; exit 1; }
        fi
      done
    done
  done

  # Peak memory of each command's process tree, in one more run.
  declare -A rss=()
  for tool in $tools; do
    fresh "$tool"
    for phase in $(phases_of "$tool"); do
      "$bin/peak_rss" "$case_dir/rss" bash -c "$(declare -f cmd); $(declare -p case_dir target bin); cmd $tool $phase"
      rss[$tool:$phase]=$(awk '$1 == "tree_peak_rss_kib" { print $2 }' "$case_dir/rss")
    done
  done

  local label
  label_of() {
    case $1 in
      tolva) echo "tolva (gzip)" ;;
      tolva-zstd) echo "tolva --compress zstd:$zstd_level" ;;
      makeself) echo "makeself --noexec" ;;
      dpkg) echo "dpkg -i (staging root)" ;;
      tar.gz) echo "tar -xzf" ;;
      tar) echo "tar -xf" ;;
      zstd) echo "zstd -d | tar -x" ;;
    esac
  }
  echo
  echo "== $name: $files files, $(mib "$bytes") MiB; $case_rounds interleaved rounds, medians"
  printf '   %-28s %9s %8s %9s %10s  %s\n' "" "time s" "ms/MiB" "peak MiB" "size MiB" "tolva/it (rounds)"
  local m_tolva m
  m_tolva=$(echo "${times[tolva:first]}" | median)
  for tool in $tools; do
    m=$(echo "${times[$tool:first]}" | median)
    local ratios="" a b
    a=(${times[tolva:first]}) b=(${times[$tool:first]})
    for ((r = 0; r < case_rounds; r++)); do ratios="$ratios $(calc "${a[$r]} / ${b[$r]}")"; done
    local extra=""
    [ -n "${pack_time[$tool]:-}" ] && extra="  packed in ${pack_time[$tool]} s"
    printf '   %-28s %9.3f %8.2f %9s %10s  %s (%s )%s\n' "$(label_of "$tool")" "$m" \
      "$(calc "$m * 1000 * 1048576 / $bytes")" "$(mib $((rss[$tool:first] * 1024)))" \
      "$(mib "${size[$tool]}")" "$(calc "$m_tolva / $m")" "$ratios" "$extra"
  done
  if [[ " $ours " == *" tolva-zstd "* ]]; then
    local mz
    mz=$(echo "${times[tolva-zstd:first]}" | median)
    for tool in tar zstd; do
      [ -n "${times[$tool:first]:-}" ] || continue
      printf '   tolva-zstd / %-15s %9.3f\n' "$(label_of "$tool")" "$(calc "$mz / $(echo "${times[$tool:first]}" | median)")"
    done
    [ -n "${size[zstd]:-}" ] &&
      printf '   tolva-zstd package / tar.zst size %5.3f\n' "$(calc "${size[tolva-zstd]} / ${size[zstd]}")"
  fi
  echo "   second install over the identical tree, and uninstall:"
  for tool in $tools; do
    [ -n "${times[$tool:second]:-}" ] || continue
    local m1 m2 m3
    m1=$(echo "${times[$tool:first]}" | median)
    m2=$(echo "${times[$tool:second]}" | median)
    m3=$(echo "${times[$tool:remove]}" | median)
    local what="second"
    [ "$tool" = tar ] && what="tar -xf over it / rm -rf"
    printf '   %-28s second %7.3f s (%.3f x first, peak %s MiB)  uninstall %7.3f s (peak %s MiB)  %s\n' \
      "$(label_of "$tool")" "$m2" "$(calc "$m2 / $m1")" "$(mib $((rss[$tool:second] * 1024)))" "$m3" \
      "$(mib $((rss[$tool:remove] * 1024)))" "$([ "$tool" = tar ] && echo "($what)")"
  done
  for tool in dpkg tar; do
    [ -n "${times[$tool:second]:-}" ] || continue
    printf '   tolva/%-21s second %.3f  uninstall %.3f\n' "$tool" \
      "$(calc "$(echo "${times[tolva:second]}" | median) / $(echo "${times[$tool:second]}" | median)")" \
      "$(calc "$(echo "${times[tolva:remove]}" | median) / $(echo "${times[$tool:remove]}" | median)")"
  done
  rm -rf "$target" "$case_dir"/*.run "$case_dir"/tree.*
}

echo "flow benchmark: $(nproc) CPUs; tools: $ours $peers; ratios are tolva's time over the other's"
for name in $cases; do
  mkdir -p "$work/$name"
  n_rounds=$rounds
  case $name in
    corpus) make_corpus "$work/$name/tree" "$corpus_mib" ;;
    small20k) make_small "$work/$name/tree" 20000 ;;
    small100k) make_small "$work/$name/tree" 100000 ;;
    1gib | 3gib)
      n_rounds=$rounds_large
      want=$((${name%gib} * 1024))
      # The tree, its tarballs, the packages and one installed copy.
      need_kib=$((want * 1024 * 9 / 2))
      avail_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
      if [ "$avail_kib" -lt "$need_kib" ]; then
        echo; echo "== $name: skipped, $((avail_kib / 1048576)) GiB free, $((need_kib / 1048576)) GiB needed"
        rmdir "$work/$name"; continue
      fi
      [ -d "$work/corpus/tree" ] || make_corpus "$work/corpus/tree" "$corpus_mib"
      grow_to_mib "$work/corpus/tree" "$work/$name/tree" "$want" ;;
    *) echo "bench: unknown case $name" >&2; exit 2 ;;
  esac
  run_case "$name" "$n_rounds"
  [ "$name" = corpus ] || rm -rf "$work/$name"
done
