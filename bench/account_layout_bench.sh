#!/usr/bin/env bash
# An account of current app versions against one file of the same size: generates
# a current-layout backup (MM.sqlite, mostly the freed pages of the conversations
# moved out, and message_<N>.sqlite files) and an old-layout backup whose single
# MM.sqlite has about their total size, then times `wchat-recover scan BACKUP` on
# each in turn (RUNS times, default 3, medians) with the peak memory of each, and
# the account's files scanned one by one (`scan --db`), and prints the ratios.
#
# usage: bench/account_layout_bench.sh [BUILD_DIR] [SIZE_MB]   (default build-rel, 200)
# SIZE_MB is the generator's --target-mb of the account's MM.sqlite; the message
# files come on top. Backups are kept in $WCR_BENCH_CACHE (default
# ~/.cache/wchat-recover-bench), outside the repository.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$repo/build-rel}")
size=${2:-200}
runs=${RUNS:-3}
threads=${WCR_BENCH_THREADS:-2}
cache=${WCR_BENCH_CACHE:-$HOME/.cache/wchat-recover-bench}
tool="$build/bin/wchat-recover"
[ -x "$tool" ] || { echo "missing $tool: build wchat-recover in $build first" >&2; exit 1; }
mkdir -p "$cache"
work=$(mktemp -d "$cache/run.XXXXXX")
trap 'rm -rf "$work"' EXIT

current="$cache/account-current-$size"
if [ ! -f "$current/Manifest.db" ]; then
    rm -rf "$current"
    python3 "$repo/tools/gen_backup.py" --out "$current" --layout db --seed 11 --profile large \
        --target-mb "$size" --app-layout current >/dev/null
fi
# The account's databases: every file of the backup above 1 MB.
mapfile -t files < <(find "$current" -type f -size +1M | sort)
total_mb=$(( $(cat "${files[@]}" | wc -c) / 1048576 ))
old="$cache/account-old-$total_mb"
if [ ! -f "$old/Manifest.db" ]; then
    rm -rf "$old"
    python3 "$repo/tools/gen_backup.py" --out "$old" --layout db --seed 11 --profile large \
        --target-mb "$total_mb" --app-layout old >/dev/null
fi

# seconds and peak MB of one command
timed() {
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
    awk '{printf "%s %.0f\n", $1, $2 / 1024}' "$work/time"
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

: >"$work/current"; : >"$work/old"; : >"$work/parts"
for run in $(seq "$runs"); do
    rm -rf "$work/w"; timed "$tool" scan "$current" --threads "$threads" --quiet --work "$work/w" >>"$work/current"
    rm -rf "$work/w"; timed "$tool" scan "$old" --threads "$threads" --quiet --work "$work/w" >>"$work/old"
    sum=0
    for file in "${files[@]}"; do
        rm -rf "$work/w"
        seconds=$(timed "$tool" scan --db "$file" --threads "$threads" --quiet --work "$work/w" | cut -d' ' -f1)
        sum=$(echo "$sum + $seconds" | bc)
    done
    echo "$sum" >>"$work/parts"
done
a=$(cut -d' ' -f1 "$work/current" | median); am=$(cut -d' ' -f2 "$work/current" | median)
b=$(cut -d' ' -f1 "$work/old" | median); bm=$(cut -d' ' -f2 "$work/old" | median)
p=$(median <"$work/parts")
printf '%-44s %8s %9s\n' "scan BACKUP (median of $runs)" "seconds" "peak MB"
printf '%-44s %8s %9s\n' "current layout, ${#files[@]} files, $total_mb MB" "$a" "$am"
printf '%-44s %8s %9s\n' "old layout, one file of $total_mb MB" "$b" "$bm"
printf '%-44s %8s\n' "the current layout's files one by one (--db)" "$p"
printf 'ratio to one file: %.2f; to the files one by one: %.2f\n' "$(echo "$a / $b" | bc -l)" "$(echo "$a / $p" | bc -l)"
