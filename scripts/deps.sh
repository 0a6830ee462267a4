#!/usr/bin/env bash
# Installs what the project needs from Debian and cross-builds the win32
# libraries (Crypto++, libjpeg-turbo, GoogleTest) into a cache outside the tree.
#
# Runs as root, at the start of every test run: with everything in place it only
# checks, so it makes no apt-get call and finishes in about a second. The last
# line it prints (the only line on stdout) is the path of the generated
# win32-deps.cmake, which cmake/toolchain-i686-w64-mingw32.cmake includes.
set -euo pipefail
shopt -s inherit_errexit

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain="$root/cmake/toolchain-i686-w64-mingw32.cmake"
# Must match the lookup in the toolchain file.
cache="${MORVANE_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvane-deps}"
jobs=$(nproc)

packages=(
  cmake ninja-build g++ make
  libcrypto++-dev libjpeg62-turbo-dev libgtest-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  g++-mingw-w64-i686 wine wine32:i386 xvfb
  python3 python3-pefile python3-pil fonts-liberation x11-apps dpkg-dev nginx libnginx-mod-stream curl
  libmicrohttpd-dev pkg-config systemd adduser logrotate
)

say() { printf 'deps: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

[[ $cache == /* ]] || die "the deps cache must be an absolute path, not '$cache'"
mkdir -p "$cache/logs"
apt_log="$cache/logs/apt.log"
apt_log_fresh=0

# Two test runs may start at once; the second waits here instead of building the
# same directories underneath the first.
exec 9>"$cache/.lock"
if ! flock -n 9; then
  say "waiting for another deps.sh to finish with $cache"
  flock 9
fi

# ---------------------------------------------------------------- packages

# apt-get itself waits for the dpkg lock (DPkg::Lock::Timeout), but neither
# `apt-get update` (lists lock) nor `dpkg --add-architecture` waits for a
# concurrent apt run, so retry those while the only failure is a busy lock.
run_apt() {
  local deadline=$((SECONDS + 600)) out status
  ((apt_log_fresh)) || { : >"$apt_log"; apt_log_fresh=1; }   # this run's calls only
  while :; do
    status=0
    # fd 9 (our lock) stays out of apt: a daemon started by a postinst script
    # would otherwise inherit it and block every later run.
    out=$(DEBIAN_FRONTEND=noninteractive "$@" 2>&1 9>&-) || status=$?
    printf '+ %s\n%s\n' "$*" "$out" >>"$apt_log"
    ((status == 0)) && return 0
    if grep -qiE 'could not get lock|unable to (acquire|lock)|lock.*(held|locked) by' <<<"$out" \
        && ((SECONDS < deadline)); then
      sleep 3
      continue
    fi
    say "'$*' failed (exit $status); $apt_log follows"
    cat "$apt_log" >&2
    exit 1
  done
}
apt_get() { run_apt apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"; }

# Second status letter 'i': installed (held ones too). No grep -q in pipes here:
# an early exit could hit dpkg-query with SIGPIPE, which pipefail reports.
installed() {
  dpkg-query -W -f='${db:Status-Abbrev}\n' "$1" 2>/dev/null | grep '^.i' >/dev/null
}

have_deb_src() {
  grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    || grep -qsiE '^Types:.*\<deb-src\>' /etc/apt/sources.list.d/*.sources
}

# `apt-get source` needs deb-src entries. Mirror whatever the machine already
# uses for binaries (mirror, suites, keyring) rather than naming a host here.
write_deb_src() {
  local from=/etc/apt/sources.list.d/debian.sources
  local to=/etc/apt/sources.list.d/morvane-src.sources
  [[ -r $from ]] || die "no $from to derive a deb-src entry from"
  awk '
    function flush() {
      if (is_deb && uris != "" && !disabled) {
        if (n++) print ""
        print "Types: deb-src"
        printf "%s", fields
      }
      is_deb = 0; disabled = 0; uris = ""; fields = ""; keep = 0
    }
    /^[[:space:]]*#/ { next }
    /^[[:space:]]*$/ { flush(); next }
    /^[[:space:]]/   { if (keep) fields = fields $0 "\n"; next }   # continuation line
    {
      key = tolower($1); keep = 0
      if (key == "types:") { for (i = 2; i <= NF; i++) if ($i == "deb") is_deb = 1 }
      else if (key == "enabled:" && tolower($2) == "no") disabled = 1
      else if (key == "uris:" || key == "suites:" || key == "components:" || key == "signed-by:") {
        keep = 1; fields = fields $0 "\n"
        if (key == "uris:") uris = $2
      }
    }
    END { flush() }
  ' "$from" >"$to.tmp"
  [[ -s $to.tmp ]] || { rm -f "$to.tmp"; die "found no deb stanza in $from"; }
  mv -f "$to.tmp" "$to"
  say "added $to"
}

need_update=0
if ! dpkg --print-foreign-architectures | grep -x i386 >/dev/null; then
  run_apt dpkg --add-architecture i386   # wine32 is an i386 package
  need_update=1
fi
if ! have_deb_src; then
  write_deb_src
  need_update=1
fi
# Also covers an earlier run that wrote the entry but died before its update.
compgen -G '/var/lib/apt/lists/*_Sources*' >/dev/null || need_update=1

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if ((${#missing[@]} || need_update)); then
  say "apt-get update"
  apt_get update
fi
if ((${#missing[@]})); then
  say "installing ${missing[*]}"
  apt_get install "${missing[@]}"
fi


# ---------------------------------------------------------------- win32 libraries
#
# Each library goes into its own directory named after the library, its
# upstream version, the source package's .dsc checksum and a hash of the recipe
# below, so a new Debian upload or a changed recipe lands in a new directory and
# never mixes with an old build. The stamp file is written last: a directory
# without it is what an interrupted build left and is built again.

stamp=.morvane-complete

# Cross-builds must not pick up flags meant for the native build.
clean_env() { unset CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS MAKEFLAGS MFLAGS; }

# apt-get source into $work/src and print the unpacked directory.
fetch_source() {
  local pkg=$1 ver=$2 work=$3 dirs
  mkdir -p "$work/src"
  (cd "$work/src" && apt-get source -q --only-source "$pkg=$ver") >&2
  dirs=("$work"/src/*/)
  ((${#dirs[@]} == 1)) || die "expected one unpacked source tree in $work/src"
  printf '%s\n' "${dirs[0]%/}"
}

build_cryptopp() {
  local src=$1 prefix=$2
  # The main GNUmakefile recognises MinGW from `$CXX -dumpmachine` and adds the
  # per-file ISA flags and _WIN32_WINNT itself (GNUmakefile-cross has no MinGW).
  local mk=(make -C "$src" -f GNUmakefile
    CXX=i686-w64-mingw32-g++-posix AR=i686-w64-mingw32-ar RANLIB=i686-w64-mingw32-ranlib
    CXXFLAGS="-O2 -DNDEBUG" PREFIX="$prefix")
  "${mk[@]}" -j"$jobs" static
  "${mk[@]}" install-lib
  # Debian's patch renames the library to crypto++ (libcrypto++.a,
  # include/crypto++/) and its -dev package adds the upstream names as
  # symlinks; provide both here too, so <cryptopp/...> and -lcryptopp work
  # alike for the native and the win32 build.
  mv "$prefix/include/crypto++" "$prefix/include/cryptopp"
  ln -s cryptopp "$prefix/include/crypto++"
  ln -s libcrypto++.a "$prefix/lib/libcryptopp.a"
  test -f "$prefix/include/cryptopp/cryptlib.h"
}

build_libjpeg_turbo() {
  local src=$1 prefix=$2 work=$3
  # The prefix is never installed to, but the default for Windows (c:/...) is
  # not an absolute path to CMake on Linux and fails the configure step.
  cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
  # Only the library: its install target wants every command-line tool as well.
  cmake --build "$work/build" --target jpeg-static -j "$jobs"
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$work/build/libjpeg.a" "$prefix/lib/"
  cp "$work/build/jconfig.h" "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$prefix/include/"
}

build_googletest() {
  local src=$1 prefix=$2 work=$3
  # -O1: the framework's speed does not matter and gtest-all.cc is the slowest
  # unit. Threads stay on: the posix thread model gives gtest its mutexes.
  cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -Dgtest_disable_pthreads=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
  cmake --build "$work/build" -j "$jobs"
  cmake --install "$work/build"
  test -f "$prefix/lib/cmake/GTest/GTestConfig.cmake"
}

# The three libraries: name, build function, source package, source version,
# where its source comes from (`apt-get source`, or a directory already on
# disk), and whether the recipe reads the toolchain file.
# The versions are those of the installed native packages, so both targets
# use the same release of each library.
src_of() { dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1"; }
read -r cryptopp_pkg cryptopp_ver < <(src_of libcrypto++-dev)
read -r jpeg_pkg jpeg_ver < <(src_of libjpeg62-turbo-dev)
gtest_ver=$(dpkg-query -W -f='${Version}' googletest)
libs=(
  "cryptopp build_cryptopp $cryptopp_pkg $cryptopp_ver apt make"
  "libjpeg-turbo build_libjpeg_turbo $jpeg_pkg $jpeg_ver apt cmake"
  "googletest build_googletest googletest $gtest_ver /usr/src/googletest cmake"
)

# "file sha256" for each source package's .dsc, from the local apt lists.
dsc_sums() {
  apt-cache showsrc --only-source "$cryptopp_pkg" "$jpeg_pkg" googletest 2>/dev/null |
    awk '/^Checksums-Sha256:/ { c = 1; next } /^[^ ]/ { c = 0 } c && $3 ~ /\.dsc$/ { print $3, $1 }'
}
sums=$(dsc_sums)
dsc_sha() { awk -v f="$1_${2#*:}.dsc" '$1 == f { print $2; exit }' <<<"$sums"; }
for l in "${libs[@]}"; do
  read -r _ _ pkg ver _ <<<"$l"
  if [[ -z $(dsc_sha "$pkg" "$ver") ]]; then
    say "no source record for $pkg $ver yet; apt-get update"
    apt_get update
    sums=$(dsc_sums)
    break
  fi
done

# What every cross build depends on besides its own recipe: a compiler or
# mingw runtime upgrade must not be linked against objects of the old one.
compiler_id=$(dpkg-query -W -f='${Package} ${Version}\n' \
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev)

# Nothing else builds in this cache while we hold the lock, so whatever is
# incomplete is left over from an interrupted or failed run: drop it.
rm -rf "$cache/work"
for d in "$cache"/*/; do
  d=${d%/}
  [[ -d $d && ${d##*/} != logs ]] || continue
  [[ -f $d/$stamp ]] || rm -rf "$d"
done

prefixes=() pids=() names=()
for l in "${libs[@]}"; do
  read -r lib fn pkg ver from tool <<<"$l"
  sha=$(dsc_sha "$pkg" "$ver")
  [[ -n $sha ]] || die "no .dsc checksum for source package $pkg $ver in the apt lists"
  upstream=${ver#*:}
  upstream=${upstream%-*}
  recipe=$({
    declare -f "$fn"
    [[ $from == apt ]] && declare -f fetch_source
    [[ $tool == cmake ]] && cat "$toolchain"
    printf '%s\n' "$compiler_id"
  } | sha256sum | cut -c1-8)
  name="$lib-$upstream-${sha:0:8}-$recipe"
  dir="$cache/$name"
  prefixes+=("$dir")
  [[ -f $dir/$stamp ]] && continue

  work="$cache/work/$name"
  rm -rf "$dir" "$work"
  mkdir -p "$dir" "$work"
  say "building $name (log: $dir/build.log)"
  (
    clean_env
    TIMEFORMAT="$lib: %0R s wall, %0U s user, %0S s sys"
    time {
      if [[ $from == apt ]]; then src=$(fetch_source "$pkg" "$ver" "$work"); else src=$from; fi
      "$fn" "$src" "$dir" "$work"
    }
  ) >"$dir/build.log" 2>&1 &
  pids+=($!) names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  name=${names[i]} dir="$cache/${names[i]}"
  if wait "${pids[i]}"; then
    rm -rf "$cache/work/$name"
    printf '%s\n' "$name" "$(date -u +%FT%TZ)" >"$dir/$stamp"
    say "$(tail -n 1 "$dir/build.log")"
  else
    say "building $name failed; last lines of $dir/build.log:"
    tail -n 60 "$dir/build.log" >&2
    failed=1
  fi
done
((failed == 0)) || exit 1

# Replace the file only when its content changes: CMake re-runs the configure
# step of every win32 build whenever a file the toolchain includes is touched.
out="$cache/win32-deps.cmake"
{
  echo "# Written by scripts/deps.sh: install prefixes of the cross-built win32 libraries."
  echo "set(MORVANE_WIN32_PREFIXES"
  printf '  "%s"\n' "${prefixes[@]}"
  echo ")"
} >"$out.tmp"
if cmp -s "$out.tmp" "$out"; then rm -f "$out.tmp"; else mv -f "$out.tmp" "$out"; fi
printf '%s\n' "$out"
