#!/usr/bin/env bash
# How the launcher hands the product package to the front-end: the same
# product packed twice with tolva-pack --product, once as it is by default
# (the product package stored as it is, handed over as a link into the
# verified package) and once with --no-store (compressed with the
# front-ends, copied out into the work folder first). Each package runs
# the whole flow (-quiet -auto -sysroot=) into a fresh target, interleaved;
# medians of the time, and of the bytes the whole process tree wrote
# (wchar: bytes given to write calls; write_bytes: bytes that dirtied the
# page cache, whose deleted part is cancelled_write_bytes), read from
# /proc/PID/io of a shell that waited for the launcher (a parent's counts
# include its reaped children). Nothing here is a test.
# Usage: bench/handover.sh [BUILD_DIR]
#   MIB="300 1900"   product sizes: a tree of this machine's headers,
#                    documents and libraries, repeated to the size
#   DATA=random      files of random bytes instead, so that the product
#                    package is as large as the product
#   ROUNDS=5
set -euo pipefail

build=${1:-build}
bin=$(cd "$build/bin" && pwd)
rounds=${ROUNDS:-5}
sizes=${MIB:-300 1900}
work=$(mktemp -d "${TMPDIR:-/tmp}/tolva_handover.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp

now() { date +%s.%N; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mib() { awk "BEGIN { printf \"%.1f\", $1 / 1048576 }"; }

make_tree() {  # DIR MIB
  local dir=$1 limit=$(($2 * 1048576)) list=$work/list
  mkdir -p "$dir"
  if [ "${DATA:-}" = random ]; then
    local k=0
    for ((k = 0; k * 64 < $2; k++)); do
      head -c $((($2 - k * 64 < 64 ? $2 - k * 64 : 64) * 1048576)) /dev/urandom > "$dir/part$k.bin"
    done
    return
  fi
  {
    find /usr/include /usr/share/doc /usr/share/man -type f -readable -printf '%s %p\n' 2>/dev/null
    find /usr/lib/x86_64-linux-gnu /usr/lib -maxdepth 2 -type f -readable -name '*.so*' -printf '%s %p\n' 2>/dev/null
  } | sort -k2 | grep -E '^[0-9]+ [A-Za-z0-9._+/-]+$' > "$list.all" || true
  local k=0 have=0
  while [ "$have" -lt "$limit" ]; do
    awk -v limit=$((limit - have)) '{ if (total + $1 <= limit) { total += $1; print substr($0, index($0, " ") + 2) } }' \
      "$list.all" > "$list"
    [ -s "$list" ] || break
    mkdir -p "$dir/copy$k"
    tar --hard-dereference -C / -cf - -T "$list" 2>/dev/null | tar -C "$dir/copy$k" -xf -
    have=$(du -sb "$dir" | cut -f1)
    k=$((k + 1))
  done
}

write_template() {  # CASE_DIR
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
</QuarnGroupInstallation>
XML
  } > "$case_dir/install.xml"
}

echo "hand-over benchmark: $(nproc) CPUs, $rounds interleaved rounds, medians"
for size in $sizes; do
  case_dir=$work/p$size
  mkdir -p "$case_dir"
  make_tree "$case_dir/tree" "$size"
  write_template "$case_dir"
  for way in link copy; do
    extra=()
    [ "$way" = copy ] && extra=(--no-store)
    "$bin/tolva-pack" -o "$case_dir/$way.run" --product "$case_dir/install.xml" \
      --launcher "$bin/tolva-launcher" --frontend "installer_console=$bin/tolva-console" "${extra[@]}" \
      > /dev/null 2>&1
  done
  cat "$case_dir"/*.run > /dev/null
  declare -A times=() wchar=() dirtied=() cancelled=()
  for ((r = 0; r < rounds; r++)); do
    for way in link copy; do
      rm -rf "$case_dir/target" "$TMPDIR"/*
      mkdir -p "$case_dir/target"
      sync
      t0=$(now)
      io=$(cd "$case_dir" && bash -c '"$1" -quiet -auto -sysroot="$2" > out.txt 2>&1 || { cat out.txt >&2; exit 1; }
               cat /proc/$$/io' _ "$case_dir/$way.run" "$case_dir/target")
      t1=$(now)
      times[$way]="${times[$way]:-} $(awk "BEGIN { print $t1 - $t0 }")"
      wchar[$way]="${wchar[$way]:-} $(awk '$1 == "wchar:" { print $2 }' <<< "$io")"
      dirtied[$way]="${dirtied[$way]:-} $(awk '$1 == "write_bytes:" { print $2 }' <<< "$io")"
      cancelled[$way]="${cancelled[$way]:-} $(awk '$1 == "cancelled_write_bytes:" { print $2 }' <<< "$io")"
    done
  done
  tree_bytes=$(du -sb "$case_dir/tree" | cut -f1)
  echo
  echo "== product of $(mib "$tree_bytes") MiB; packages: link $(mib "$(stat -c %s "$case_dir/link.run")") MiB," \
       "copy $(mib "$(stat -c %s "$case_dir/copy.run")") MiB"
  printf '   %-34s %8s %12s %12s %12s\n' "" "time s" "wchar MiB" "dirtied MiB" "cancelled MiB"
  for way in link copy; do
    label="hand-over (stored, link)"
    [ "$way" = copy ] && label="copy (--no-store)"
    printf '   %-34s %8.3f %12s %12s %12s  (rounds:%s )\n' "$label" "$(echo "${times[$way]}" | median)" \
      "$(mib "$(echo "${wchar[$way]}" | median)")" "$(mib "$(echo "${dirtied[$way]}" | median)")" \
      "$(mib "$(echo "${cancelled[$way]}" | median)")" "$(printf ' %.2f' ${times[$way]})"
  done
  printf '   hand-over / copy time %.3f\n' \
    "$(awk "BEGIN { print $(echo "${times[link]}" | median) / $(echo "${times[copy]}" | median) }")"
  unset times wchar dirtied cancelled
  rm -rf "$case_dir"
done
