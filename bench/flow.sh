#!/usr/bin/env bash
# Whole-flow benchmark: a package run to the installed product. A product
# package holding a corpus of this machine's libraries and text (~300 MiB,
# as bench/run.sh builds it) is packed with the launcher and tolva-console,
# then installed unattended into a staging root (-auto -sysroot=), against
# tar -xzf of the same files and the extraction of a makeself archive of
# them. Runs are interleaved (A B C A B C ...) and the medians compared;
# the peak memory of the package run is printed beside them.
# Usage: bench/flow.sh BUILD_DIR   (CORPUS_MIB=300 RUNS=3)
set -euo pipefail
. "$(dirname "$0")/corpus_lib.sh"

build=${1:-build}
bin=$(cd "$build/bin" && pwd)
corpus_mib=${CORPUS_MIB:-300}
runs=${RUNS:-3}
for tool in tolva-pack tolva-launcher tolva-console; do
  [ -x "$bin/$tool" ] || { echo "bench: $bin/$tool is missing; build first" >&2; exit 1; }
done
peak_rss=$bin/peak_rss
[ -x "$peak_rss" ] || peak_rss=$(cd "$build/bench" 2>/dev/null && pwd)/peak_rss
[ -x "$peak_rss" ] || { echo "bench: peak_rss is missing (bench/ needs libbenchmark-dev)" >&2; exit 1; }
command -v makeself > /dev/null || { echo "bench: makeself is missing (apt-get install makeself)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tolva_flow_bench.XXXXXX")
[ -n "${KEEP_WORK:-}" ] && echo "bench: keeping $work" || trap 'rm -rf "$work"' EXIT
corpus=$work/product/corpus
mkdir -p "$corpus/lib" "$corpus/text"

# ---- corpus: three quarters shared libraries, a quarter text ------------
bin_limit=$((corpus_mib * 1024 * 1024 * 3 / 4))
text_limit=$((corpus_mib * 1024 * 1024 - bin_limit))
total=$(copy_shared_libraries "$corpus/lib" "$bin_limit")
# Text in files of 64 KiB: many small files, as real products have.
{
  find /usr/share/doc /usr/include /usr/share/perl /usr/share/perl5 /usr/lib/python3 \
    /usr/share/common-licenses -type f \( -name '*.h' -o -name '*.txt' -o -name 'copyright' \
    -o -name '*.py' -o -name '*.pm' -o -name 'README*' -o -name '*.hpp' \) -print0 2>/dev/null |
    sort -z | xargs -0 cat 2>/dev/null || true
} | head -c "$text_limit" | split -b 65536 -a 5 - "$corpus/text/part" || true
files=$(find "$corpus" -type f | wc -l)
bytes=$(du -sb "$corpus" | cut -f1)

# ---- the product package and the package users run ----------------------
tmpl=$work/product/install.xml
{
  cat <<'XML'
<QuarnGroupInstallation>
 <ProductDesc><Fullname>Corpus</Fullname><MajorVersion>1</MajorVersion>
  <MinorVersion>0</MinorVersion><MinestVersion>0</MinestVersion></ProductDesc>
 <InstallerControlVariables><InstallError>INSTALL_ERROR</InstallError>
  <UninstallError>UNINSTALL_ERROR</UninstallError></InstallerControlVariables>
 <Installation>
  <Uninstall><InstallLogFile>[STDROOT]/install.log</InstallLogFile>
   <InstallBackupFile>[STDROOT]/backup.dat</InstallBackupFile>
   <UninstallCmd>[STDROOT]/uninstall</UninstallCmd>
   <UninstallXmlFile>[STDROOT]/install.xml</UninstallXmlFile></Uninstall>
  <DefValues>
   <Value Name="SYSROOT" DataType="value" UseOld="1"></Value>
   <Value Name="STDROOT" DataType="value">$SYSROOT/opt/corpus</Value>
   <Value Name="INSTALL_ERROR" DataType="value">0</Value>
  </DefValues>
 </Installation>
 <FileSet Name="Corpus">
XML
  n=0
  while IFS= read -r rel; do
    echo "  <FN Alias=\"f$n\" Dest=\"[STDROOT]/${rel%/*}\">$rel</FN>"
    n=$((n + 1))
  done < <(cd "$work/product" && find corpus -type f | sort)
  cat <<'XML'
 </FileSet>
 <Dialogs>
  <CopyProgress Special="AutoNext"/>
  <Finish Special="Finish" Condition="[INSTALL_ERROR]==0"/>
  <BadFinish Special="BadFinish;Finish" Condition="[INSTALL_ERROR]==1"/>
 </Dialogs>
</QuarnGroupInstallation>
XML
} > "$tmpl"
mkdir -p "$work/pkg"
"$bin/tolva-pack" -o "$work/pkg/corpus.bin" --template "$tmpl" > /dev/null
cp "$bin/tolva-console" "$work/pkg/tolva-console"
cat > "$work/pkg/launcher.xml" <<'XML'
<QuarnGroupInstallation><FileSet>
 <FN Alias="installer_console" Dest="install_files/console" Executable="1">tolva-console</FN>
 <FN Alias="binary" Dest="install_files/binary">corpus.bin</FN>
</FileSet></QuarnGroupInstallation>
XML
# The product package is compressed already: the outer package stores it
# (level 0) rather than deflating it a second time for nothing.
"$bin/tolva-pack" -o "$work/corpus.run" --launcher "$bin/tolva-launcher" --level "${OUTER_LEVEL:-0}" \
  --template "$work/pkg/launcher.xml" > /dev/null
rm -rf "$work/pkg"

tar -C "$work/product" -czf "$work/corpus.tar.gz" corpus
makeself --quiet --gzip "$work/product/corpus" "$work/corpus.makeself.run" "corpus" true > /dev/null 2>&1

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.4f\", $1 }"; }

flow_case() {
  case $1 in
    prepare) rm -rf "$work/run"; mkdir -p "$work/run/dl" "$work/run/stage" ;;
    run) (cd "$work/run/dl" && "$work/corpus.run" -quiet -auto -sysroot="$work/run/stage" > /dev/null) ;;
  esac
}
targz_case() {
  case $1 in
    prepare) rm -rf "$work/run"; mkdir -p "$work/run" ;;
    run) tar -C "$work/run" -xzf "$work/corpus.tar.gz" ;;
  esac
}
makeself_case() {
  case $1 in
    prepare) rm -rf "$work/run"; mkdir -p "$work/run" ;;
    run) "$work/corpus.makeself.run" --quiet --noexec --target "$work/run/corpus" > /dev/null ;;
  esac
}

cat "$work/corpus.run" "$work/corpus.tar.gz" "$work/corpus.makeself.run" > /dev/null
declare -a t_flow t_targz t_makeself
for ((r = 0; r < runs; r++)); do
  for c in flow targz makeself; do
    "${c}_case" prepare
    t0=$(now); "${c}_case" run; t1=$(now)
    eval "t_$c+=($(calc "$t1 - $t0"))"
  done
  if [ $r -eq 0 ]; then
    # The first package run must install every file exactly.
    flow_case prepare; flow_case run
    (cd "$work/run/stage/opt/corpus" && find corpus -type f | sort | xargs md5sum) > "$work/flow.sums"
    (cd "$work/product" && find corpus -type f | sort | xargs md5sum) > "$work/corpus.sums"
    cmp -s "$work/flow.sums" "$work/corpus.sums" || { echo "bench: installed files differ" >&2; exit 1; }
  fi
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
m_flow=$(median "${t_flow[@]}")
m_targz=$(median "${t_targz[@]}")
m_makeself=$(median "${t_makeself[@]}")

flow_case prepare
(cd "$work/run/dl" && "$peak_rss" "$work/rss.out" "$work/corpus.run" -quiet -auto -sysroot="$work/run/stage" > /dev/null)
rss_kib=$(awk '{print $2}' "$work/rss.out")

mib() { awk "BEGIN { printf \"%.1f\", $1 / 1048576 }"; }
echo "corpus: $files files, $(mib "$bytes") MiB; package $(mib "$(stat -c %s "$work/corpus.run")") MiB; $runs interleaved runs, medians"
printf 'package run to installed product  %8.3f s\n' "$m_flow"
printf 'tar -xzf                          %8.3f s   ratio %.3f (target <= 0.8)\n' "$m_targz" "$(calc "$m_flow / $m_targz")"
printf 'makeself extraction               %8.3f s   ratio %.3f (target <= 0.4)\n' "$m_makeself" "$(calc "$m_flow / $m_makeself")"
echo "peak memory of the package run: $((rss_kib / 1024)) MiB ($(calc "$rss_kib * 1024 / $bytes") x the corpus)"
