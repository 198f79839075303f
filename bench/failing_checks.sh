#!/bin/bash
# Memory, threads and descriptors of the service under failing web checks: ENTRIES Gablet entries on
# the real Tallowin (started and bound by kaldera-demo-client --quiet), half of them checking a closed
# port (refused at once), half a listener that accepts and never answers (each such check runs into
# its time-out), every INTERVAL seconds with a time-out of TIMEOUT seconds, for MINUTES minutes.
# Every 30 s it prints the service's VmRSS, VmHWM, threads, open descriptors, CPU seconds and the
# connections the silent listener has accepted so far; at the end, RSS at the end against RSS after
# 5 minutes, and the spread of threads and descriptors from 5 minutes on. The failure count never
# reaches Monitor_FailTimes, so no recovery command or notification runs: what is measured is the
# checks alone.
# Usage: bench/failing_checks.sh BUILD_DIR [ENTRIES] [MINUTES] [INTERVAL] [TIMEOUT]   (as root: it makes
# a private network namespace, so nothing leaves loopback).
set -euo pipefail
build=$(cd "${1:?usage: failing_checks.sh BUILD_DIR [ENTRIES] [MINUTES] [INTERVAL] [TIMEOUT]}" && pwd)
entries=${2:-1000}
minutes=${3:-30}
interval=${4:-5}
timeout=${5:-2}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/service.sh"
in_private_netns "$0" "$build" "$entries" "$minutes" "$interval" "$timeout"

refused_port=8081  # nothing listens here
silent_port=8082
work=$(mktemp -d /tmp/kaldera-failing-checks.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

# The silent listener: accepts, reads until the peer closes, never writes; keeps a count of the
# connections it accepted in a file.
cat >"$work/silent.py" <<'PY'
import asyncio, sys
count = 0
async def serve(reader, writer):
    global count
    count += 1
    try:
        while await reader.read(4096):
            pass
    finally:
        writer.close()
async def report(path):
    while True:
        with open(path, "w") as f:
            f.write(f"{count}\n")
        await asyncio.sleep(5)
async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", int(sys.argv[1]), backlog=4096)
    asyncio.get_running_loop().create_task(report(sys.argv[2]))
    async with server:
        await server.serve_forever()
asyncio.run(main())
PY
python3 "$work/silent.py" "$silent_port" "$work/accepted" &
pids+=($!)

# Odd entries check the silent listener, even ones the closed port. The failure count never
# reaches FailTimes.
failing_url() {
    if [ $(($1 % 2)) -eq 0 ]; then echo "http://127.0.0.1:$refused_port/index.html"
    else echo "http://127.0.0.1:$silent_port/index.html"; fi
}
install_service "$work/root" "$build"
write_entries "$work/root" "$entries" "$interval" "$timeout" 100000000 100000000 failing_url
seconds=$((minutes * 60))
start_service "$work/root" $((seconds + 30)) "$work/client.out"
pids+=("$client_pid")
tallowin=$service_pid

hz=$(getconf CLK_TCK)
field() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$tallowin/status"; }
echo "failing checks: $entries entries (half refused, half silent), every $interval s, time-out $timeout s," \
     "$minutes min; work folder $work; $(nproc) CPUs"
printf '%6s %9s %9s %8s %6s %8s %9s %s\n' "s" "RSS kB" "HWM kB" threads fds "cpu s" accepted load | tee "$work/samples.txt"
start=$SECONDS
while [ $((SECONDS - start)) -le "$seconds" ] && [ -d "/proc/$tallowin" ]; do
    printf '%6d %9s %9s %8s %6s %8s %9s %s\n' $((SECONDS - start)) "$(field VmRSS)" "$(field VmHWM)" \
        "$(field Threads)" "$(ls "/proc/$tallowin/fd" | wc -l)" \
        "$(awk -v t="$(ticks "$tallowin")" -v hz="$hz" 'BEGIN { printf "%.1f", t / hz }')" \
        "$(cat "$work/accepted" 2>/dev/null || echo 0)" "$(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$work/samples.txt"
    sleep 30
done
wait "$client_pid" || true
sed -n '/^Monitor_Result/s/^/  /p' "$work/client.out"
echo "== from 5 minutes on"
awk 'NR > 1 && $1 >= 300 {
        if (!n++) { rss5 = $2; tmin = tmax = $4; fmin = fmax = $5 }
        rss = $2; if ($4 < tmin) tmin = $4; if ($4 > tmax) tmax = $4; if ($5 < fmin) fmin = $5; if ($5 > fmax) fmax = $5
    }
    END {
        if (n) printf "RSS after 5 min %d kB, at the end %d kB (%+.1f%%); threads %d..%d; descriptors %d..%d\n",
            rss5, rss, 100 * (rss - rss5) / rss5, tmin, tmax, fmin, fmax
    }' "$work/samples.txt"
