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
if [ -z "${KALDERA_BENCH_NETNS:-}" ]; then
    exec env KALDERA_BENCH_NETNS=1 unshare -n -- /bin/sh -c 'ip link set lo up && exec "$0" "$@"' \
        "$0" "$build" "$entries" "$minutes" "$interval" "$timeout"
fi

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

export KALDERA_ROOT="$work/root"
prefix="$KALDERA_ROOT/opt/kaldera"
logs="$KALDERA_ROOT/var/log/tallowin"
data="$KALDERA_ROOT/var/lib/tallowin/Tallowin.dat"
mkdir -p "$prefix" "$logs" "$(dirname "$data")"
for f in Tallowin Hobnail Hobnail.conf libCarrack.so libQuillet.so libKalderaOutside.so Gablet.so \
         kaldera-reg kaldera-regsvr; do
    [ -e "$build/bin/$f" ] && cp -f "$build/bin/$f" "$prefix/"
done
"$prefix/Tallowin" /RegServer
"$prefix/kaldera-regsvr" "$prefix/libKalderaOutside.so" "$prefix/Gablet.so" >/dev/null
key='HKLM\SOFTWARE\Brenholt\KALDERA\Services\Tallowin\Parameters'
"$prefix/kaldera-reg" add "$key" /v LogFile /t REG_SZ /d "$logs/Tallowin%d%m%y.log" >/dev/null
"$prefix/kaldera-reg" add "$key" /v BackupFile /t REG_SZ /d "$data" >/dev/null
{
    echo "$entries"
    for i in $(seq "$entries"); do
        if [ $((i % 2)) -eq 0 ]; then port=$refused_port; else port=$silent_port; fi
        cat <<ENTRY
Gablet failing $i
Monitor_Command
Def
Monitor_FailTimes
100000000
Monitor_InterVal (s)
$interval
Monitor_LogFile
$logs/Tallowin%d%m%y.log
Monitor_MaxFailTimes
100000000
Monitor_Notify Pager
NULL
Monitor_Parameter
http://127.0.0.1:$port/index.html
Monitor_Timeout (s)
$timeout
MonitorExt_SuccessFlag
STR:Server Work OK
Status
Enable
____INFO_END____
ENTRY
    done
    echo "____FILE_END____"
} >"$data"

seconds=$((minutes * 60))
"$build/bin/kaldera-demo-client" --quiet "$data" $((seconds + 30)) >"$work/client.out" 2>&1 &
client=$!; pids+=("$client")
for _ in $(seq 600); do grep -q '^ready' "$work/client.out" && break; sleep 0.1; done
grep '^ready' "$work/client.out" || { cat "$work/client.out"; exit 1; }
tallowin=""
for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/exe" 2>/dev/null)" = "$prefix/Tallowin" ]; then tallowin=${p#/proc/}; fi
done
[ -n "$tallowin" ] || { echo "Tallowin process not found"; exit 1; }

hz=$(getconf CLK_TCK)
field() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$tallowin/status"; }
echo "failing checks: $entries entries (half refused, half silent), every $interval s, time-out $timeout s," \
     "$minutes min; work folder $work; $(nproc) CPUs"
printf '%6s %9s %9s %8s %6s %8s %9s %s\n' "s" "RSS kB" "HWM kB" threads fds "cpu s" accepted load | tee "$work/samples.txt"
start=$SECONDS
while [ $((SECONDS - start)) -le "$seconds" ] && [ -d "/proc/$tallowin" ]; do
    printf '%6d %9s %9s %8s %6s %8s %9s %s\n' $((SECONDS - start)) "$(field VmRSS)" "$(field VmHWM)" \
        "$(field Threads)" "$(ls "/proc/$tallowin/fd" | wc -l)" \
        "$(awk -v hz="$hz" '{ sub(/^.*\) /, ""); printf "%.1f", ($12 + $13) / hz }' "/proc/$tallowin/stat")" \
        "$(cat "$work/accepted" 2>/dev/null || echo 0)" "$(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$work/samples.txt"
    sleep 30
done
wait "$client" || true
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
