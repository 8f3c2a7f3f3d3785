#!/usr/bin/env bash
# Median wall time of one 4096-bit RSA key pair: Tarnovale's generateKeys
# (libgcrypt) next to OpenSSH's `ssh-keygen -t rsa -b 4096` on this machine.
# Usage: bench/keygen.sh [RUNS]   (default 5; BUILD_DIR picks the build tree)
set -euo pipefail

runs=${1:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/linux}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_keygen -j2 >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$build/bench/bench_keygen" "$runs" >"$scratch/generateKeys"
for run in $(seq "$runs"); do
  start=$(date +%s.%N)
  ssh-keygen -q -t rsa -b 4096 -N '' -f "$scratch/key$run"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }' >>"$scratch/ssh-keygen"
done

summary() {
  sort -n "$2" | awk -v name="$1" '{ t[NR] = $1 }
    END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
          printf "| %s | %d | %.2f | %.2f | %.2f |\n", name, NR, m, t[1], t[NR] }'
}

echo "| 4096-bit RSA key pair | runs | median s | min s | max s |"
echo "|---|---|---|---|---|"
summary "generateKeys (libgcrypt $(libgcrypt-config --version 2>/dev/null || echo 1.10))" "$scratch/generateKeys"
summary "ssh-keygen -t rsa -b 4096 ($(ssh -V 2>&1 | cut -d, -f1))" "$scratch/ssh-keygen"
