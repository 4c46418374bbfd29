# sh runs_target.sh TARGET: succeeds when this processor runs the dispatch target TARGET
# (baseline, avx2 or avx512), as the flags of /proc/cpuinfo say.
flags=$(grep -m 1 '^flags' /proc/cpuinfo)
has() { for flag in "$@"; do echo " $flags " | grep -q " $flag " || return 1; done; }
case $1 in
  baseline) true ;;
  avx2) has avx2 fma ;;
  avx512) has avx2 fma avx512f avx512dq ;;
  *) echo "runs_target.sh: unknown target $1" >&2; exit 2 ;;
esac
