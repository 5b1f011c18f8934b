# Sourced by the benchmarks that build a corpus of this machine's files.
# copy_shared_libraries DEST LIMIT_BYTES: copies shared libraries (over
# 8 KiB, one per name, in a stable order) into DEST until LIMIT_BYTES
# would be passed; prints the number of bytes copied.
copy_shared_libraries() {
  local dest=$1 limit=$2 total=0 f size
  while IFS= read -r -d '' f; do
    size=$(stat -c %s "$f")
    [ $((total + size)) -gt "$limit" ] && continue
    [ -e "$dest/${f##*/}" ] && continue
    cp "$f" "$dest/"
    total=$((total + size))
  done < <(find /usr/lib/x86_64-linux-gnu /usr/lib -maxdepth 2 -type f -name '*.so*' -size +8k -print0 2>/dev/null | sort -z)
  echo "$total"
}
