# What every shell benchmark starts with; sourced, after `set -euo
# pipefail`, as `. "$here/lib.sh" PREFIX [BUILD_DIR]`:
#   build, libexec   the build measured (default: ../build) and its programs
#   runs             rounds (RUNS, default 3)
#   work             a scratch folder, removed on exit, with a private HOME
#                    and XDG folders, so nothing of the user's is touched
#   now, seconds, median, ratio
build=$(cd "${2:-$here/../build}" && pwd)
libexec=$build/libexec/zelkor
runs=${RUNS:-3}

work=$(mktemp -d "/tmp/$1.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset ZK_DOS_SESSION

now() { date +%s.%N; }
# seconds COMMAND...: runs it (no stdin to wait on, at most 10 minutes) and
# prints its wall time; a failure ends the benchmark.
seconds() {
    local start end
    start=$(now)
    timeout 600 "$@" >/dev/null 2>&1 </dev/null || { echo "failed: $*" >&2; exit 1; }
    end=$(now)
    echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { echo "$1 / $2" | bc -l; }
