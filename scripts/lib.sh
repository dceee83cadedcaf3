# Sourced by the scripts in this folder: the one set of flags of each build folder. Every
# script that builds into a folder configures it here, so no script undoes another's
# settings there (which would rebuild the whole tree).
#
#   build        GCC, RelWithDebInfo, warnings as errors: the program, the tests and the
#                benchmarks (scripts/demo, scripts/test, bench/run)
#   build-clang  clang 16, Release (-O3): the tests (scripts/test)
#   build-asan   clang 16 with AddressSanitizer + UndefinedBehaviorSanitizer and libFuzzer's
#                coverage: the tests and the fuzz targets (scripts/test, scripts/fuzz)
#
# Warnings are errors in the GCC tree only: the clang trees are there to run the tests as
# another compiler builds them, and a warning that only clang gives should not stop that.

tn_jobs=$(nproc 2>/dev/null || echo 2)

tn_launcher=()
if command -v ccache >/dev/null; then
  tn_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths inside the source tree are kept relative in ccache's keys, so another clone of the
  # project finds the same entries; the users of the precompiled test headers are cached.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
fi

# tn_configure <folder>: configures the folder with its flags (quietly).
tn_configure() {
  local tree=$1 flags
  case $tree in
    build) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTN_WERROR=ON) ;;
    build-clang)
      flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang-16
             -DCMAKE_CXX_COMPILER=clang++-16 -DTN_BUILD_BENCH=OFF) ;;
    build-asan)
      flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
             -DTN_SANITIZE=ON -DTN_FUZZ=ON -DTN_BUILD_BENCH=OFF) ;;
    *) echo "scripts/lib.sh: no flags for the build folder '$tree'" >&2; return 2 ;;
  esac
  cmake -S . -B "$tree" -G Ninja "${flags[@]}" "${tn_launcher[@]}" >/dev/null
}
