#!/usr/bin/env bash
# Builds and runs the benchmarks and the memory probe, and prints the table:
# each figure the median of repeated runs, beside its floor from the same run.
#
#   scripts/bench.sh [google-benchmark flags...]
#
# KESTRUNE_BUILD_DIR   build directory (default build/)
# KESTRUNE_BENCH_REPS  repetitions of every benchmark and probe (default 10)
# KESTRUNE_JOBS        parallelism of the build (default: all CPUs)
# The machine should be quiet: other builds running at the same time show up
# in every figure. Repetitions of all benchmarks are interleaved in random
# order, so that a change of load mid-run hits a benchmark and its floor alike.
set -euo pipefail
if [[ "${1:-}" == "-h" || "${1:-}" == "--help" ]]; then
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
  exit 0
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRUNE_BUILD_DIR:-$root/build}"
reps="${KESTRUNE_BENCH_REPS:-10}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kestrune_bench bench_make_vault bench_memory_probe --parallel "${KESTRUNE_JOBS:-$(nproc)}" >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-bench-run-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
       XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

cpu="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
machine="Machine: ${cpu:-unknown CPU}, $(nproc) logical CPUs, $(free -g | awk '/Mem:/{print $2}') GiB RAM, $(uname -sr); load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "Running the benchmarks ($reps repetitions each)..." >&2
vaults="$work/vaults"
KESTRUNE_BENCH_DIR="$vaults" "$build/bench/kestrune_bench" \
  --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$work/bench.json" --benchmark_out_format=json "$@" >&2

# Peak resident size of the application with a vault unlocked: the probe is
# the application with a main view that unlocks and quits. It reuses the
# benchmarks' vaults and adds an empty one and one of 25000 credentials (the
# same account): unlocking verifies the Argon2 hash in 64 MiB, which sets the
# peak of small vaults, so the growth per credential is taken between the two
# largest.
echo "Measuring the peak resident size..." >&2
scratch="$vaults"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch="$(mktemp -d /dev/shm/kestrune-bench-vaults-XXXXXX)"; fi
trap 'rm -rf "$work" "$scratch"' EXIT
user=""
for n in 0 10000 25000 50000; do
  if [ ! -f "$vaults/vault-$n.db" ]; then
    user="$(KESTRUNE_DB_NAME="$vaults/base.db" "$build/bench/bench_make_vault" "$scratch" "$n")"
    [ "$scratch" = "$vaults" ] || mv "$scratch/vault-$n.db" "$vaults/vault-$n.db"
  fi
done
: >"$work/memory.tsv"
for n in 0 10000 25000 50000; do
  for _ in $(seq "$reps"); do
    KESTRUNE_DB_NAME="$vaults/vault-$n.db" /usr/bin/time -v -o "$work/time.txt" \
      "$build/bench/bench_memory_probe" "$user" >"$work/probe.txt"
    grep -q "^unlocked" "$work/probe.txt" || { echo "the probe did not unlock the $n-credential vault" >&2; exit 1; }
    kib="$(awk -F: '/Maximum resident set size/{gsub(/ /,"",$2); print $2}' "$work/time.txt")"
    after="$(awk '/^unlocked/{print $3}' "$work/probe.txt")"
    printf '%s\t%s\t%s\n' "$n" "$kib" "$after" >>"$work/memory.tsv"
  done
done

machine="$machine; load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$root/bench/report.py" "$work/bench.json" "$work/memory.tsv" "$machine"
