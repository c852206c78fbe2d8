# Shared by the testbed scripts: where a build directory keeps its Wine state.
# Sourced with KVD_BUILD_DIR set to an absolute build directory.

kvd_wine_dirs() {
  KVD_WINE_DIR="$KVD_BUILD_DIR/wine"
  KVD_STATE_DIR="$KVD_WINE_DIR/state"
  KVD_TEMPLATE="$KVD_WINE_DIR/template"
  KVD_PREFIX="$KVD_WINE_DIR/prefix"
}

# Quiet Wine, no Gecko/Mono install prompts, no crash dialog waiting for a click.
kvd_wine_env() {
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export WINEARCH=win64
  if [ -f "$KVD_STATE_DIR/display" ]; then
    export DISPLAY=":$(cat "$KVD_STATE_DIR/display")"
  fi
}

kvd_alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

# Finds the build directory from a path inside it (or the current directory).
kvd_find_build_dir() {
  local d
  d=$(cd "$(dirname "${1:-.}")" 2>/dev/null && pwd) || d=$PWD
  while [ "$d" != "/" ]; do
    if [ -f "$d/CMakeCache.txt" ]; then echo "$d"; return 0; fi
    d=$(dirname "$d")
  done
  return 1
}

# Windows form (Z:\...) of a Linux path.
kvd_winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }

# Copies a prefix. The system folders (over a gigabyte of Wine's DLLs, which nothing
# writes to) are hard links to the source; everything else is a real copy.
kvd_copy_prefix() {  # kvd_copy_prefix SRC DST
  local src=$1 dst=$2 sys
  mkdir -p "$dst"
  (cd "$src" && tar cf - --exclude=./drive_c/windows/system32 --exclude=./drive_c/windows/syswow64 .) |
    (cd "$dst" && tar xf -)
  for sys in system32 syswow64; do
    [ -d "$src/drive_c/windows/$sys" ] && cp -al "$src/drive_c/windows/$sys" "$dst/drive_c/windows/"
  done
  return 0
}
