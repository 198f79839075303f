#!/bin/bash
# Web-check cost, in one run: ENTRIES web entries checking one local nginx every INTERVAL seconds,
# measured over SECONDS seconds, four ways one after the other against the same nginx, ROUNDS times:
#   0. the floor: bench/web_floor, one thread doing bare connect, GET, read, close at the same rate,
#   1. the real Tallowin service with the real Gablet.so plug-in (driven by kaldera-demo-client --quiet),
#   2. monit (monit -I -c conf) with the same HTTP checks at the same cycle,
#   3. Prometheus' blackbox exporter, probed at the same rate by a curl loop in this script.
# For each: checks seen by nginx in the window (access-log lines of that phase) and the share of the
# schedule they make, CPU seconds of the checker (its run time, see cpu_ns in service.sh) and of nginx
# (utime+stime), CPU seconds per 1,000 checks, resident memory at the end of the window (VmRSS) and its peak (VmHWM), and
# (where perf is installed) the checker's context switches, CPU migrations and futex calls per check.
# The summary gives min / median / max over the rounds and the ratios of the medians to the floor and
# to monit. The machine's load average is printed with every phase: other work skews the figures.
# Usage: bench/web_checks.sh BUILD_DIR [ENTRIES] [INTERVAL] [SECONDS] [ROUNDS]   (as root: it makes a
# private network namespace so nginx can use a fixed port; see bench/README.md for the Debian packages).
# With KALDERA_BENCH_COMPARE=OTHER_BUILD_DIR each round also runs that build's service.
set -euo pipefail
build=$(cd "${1:?usage: web_checks.sh BUILD_DIR [ENTRIES] [INTERVAL] [SECONDS] [ROUNDS]}" && pwd)
entries=${2:-500}
interval=${3:-5}
window=${4:-60}
rounds=${5:-1}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/service.sh"
in_private_netns "$0" "$build" "$entries" "$interval" "$window" "$rounds"

port=8080
url="http://127.0.0.1:$port/index.html"
hz=$(getconf CLK_TCK)
work=$(mktemp -d /tmp/kaldera-web-checks.XXXXXX)
chmod 755 "$work"  # nginx's workers run as an unprivileged user
pids=()
trap end_bench EXIT INT TERM

# The same, summed over a process and its direct children (nginx's master and workers).
tree_ticks() {
    local sum total=0 p
    sum=$(ticks "$1"); total=$((total + sum))
    for p in $(awk -v parent="$1" '{ sub(/^.*\) /, ""); if ($2 == parent) print FILENAME }' /proc/[0-9]*/stat 2>/dev/null |
               cut -d/ -f3); do
        sum=$(ticks "$p"); total=$((total + sum))
    done
    echo "$total"
}
kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
log_lines() { wc -l <"$work/access.log"; }

# --- nginx: one worker, a small page, one access-log line per request with its user agent.
start_nginx "$work" "$port" 1 '$http_user_agent $status'

expected=$((entries * window / interval))  # checks the schedule asks for in one window
have_perf=0
if command -v perf >/dev/null && perf stat -e syscalls:sys_enter_futex -- true >/dev/null 2>&1; then
    have_perf=1
fi
per_check() { awk -v a="$1" -v n="$2" 'BEGIN { if (n > 0 && a != "-") printf "%.2f", a / n; else print "-" }'; }

# report ROUND NAME checker-ns nginx-ticks checks rss hwm switches migrations futex-calls
report() {
    local cpu nginx_cpu per held
    cpu=$(awk -v t="$3" 'BEGIN { printf "%.2f", t / 1e9 }')
    nginx_cpu=$(awk -v t="$4" -v hz="$hz" 'BEGIN { printf "%.2f", t / hz }')
    per=$(awk -v t="$3" -v n="$5" 'BEGIN { if (n > 0) printf "%.3f", t / 1e9 / n * 1000; else print "-" }')
    held=$(awk -v n="$5" -v w="$expected" 'BEGIN { printf "%.0f%%", 100 * n / w }')
    printf '%-6s %-18s %7s %5s %7s %10s %8s %8s %8s %6s %6s %6s\n' "$1" "$2" "$5" "$held" "$cpu" "$per" \
        "$nginx_cpu" "$6" "$7" "$(per_check "$8" "$5")" "$(per_check "$9" "$5")" "$(per_check "${10}" "$5")" |
        tee -a "$work/results.txt"
}
# measure ROUND NAME PID: the checker's and nginx's CPU, the checks nginx logged over the window and,
# with perf, the checker's scheduler and futex counts over the same window.
measure() {
    local c0 n0 l0 c1 n1 l1 cs=- mig=- fx=-
    echo "  load average before $2: $(cut -d' ' -f1-3 /proc/loadavg)"
    cpu_watch "$3"
    c0=$(cpu_ns "$3"); n0=$(tree_ticks "$nginx_pid"); l0=$(log_lines)
    if [ "$have_perf" = 1 ]; then
        perf stat -x, -o "$work/perf.txt" -e context-switches,cpu-migrations,syscalls:sys_enter_futex \
            -p "$3" -- sleep "$window" 2>/dev/null || sleep "$window"
    else
        sleep "$window"
    fi
    c1=$(cpu_ns "$3"); n1=$(tree_ticks "$nginx_pid"); l1=$(log_lines)
    if [ "$have_perf" = 1 ] && [ -s "$work/perf.txt" ]; then
        cs=$(awk -F, '$3 == "context-switches" { print $1 }' "$work/perf.txt")
        mig=$(awk -F, '$3 == "cpu-migrations" { print $1 }' "$work/perf.txt")
        fx=$(awk -F, '$3 == "syscalls:sys_enter_futex" { print $1 }' "$work/perf.txt")
    fi
    report "$1" "$2" $((c1 - c0)) $((n1 - n0)) $((l1 - l0)) "$(kb "$3" VmRSS)" "$(kb "$3" VmHWM)" \
        "${cs:--}" "${mig:--}" "${fx:--}"
    echo "  user agents in the window:"; tail -n $((l1 - l0)) "$work/access.log" | sort | uniq -c | sed 's/^/  /'
}

echo "web checks: $entries entries, every $interval s, $window s window, $rounds round(s); nginx $url;" \
     "work folder $work; load average $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) CPUs"
printf '%-6s %-18s %7s %5s %7s %10s %8s %8s %8s %6s %6s %6s\n' round checker checks held "cpu s" "cpu s/1000" \
    "nginx s" "RSS kB" "HWM kB" cs/chk mig/chk fx/chk | tee "$work/results.txt"

# --- Tallowin + Gablet.so of a build, installed and registered once under a private KALDERA_ROOT;
# every entry checks the page, fails after 2 failures, times out after 5 s.
the_page() { echo "$url"; }
# One phase of the service: run_service ROUND NAME ROOT
run_service() {
    local round=$1 name=$2 root=$3
    start_service "$root" $((window + interval + 15)) "$work/client.out"
    pids+=("$client_pid")
    sleep "$interval"  # past the first round started by the binding
    measure "$round" "$name" "$service_pid"
    echo "  threads at the end: $(awk '$1 == "Threads:" { print $2 }' "/proc/$service_pid/status")"
    wait "$client_pid" || true
    sed -n '/^Monitor_Result/s/^/  /p' "$work/client.out"
    # The client stops the service; should it still run, end it so its checks stay out of the next phases.
    for _ in $(seq 100); do [ -d "/proc/$service_pid" ] || break; sleep 0.1; done
    if [ -d "/proc/$service_pid" ]; then echo "  Tallowin still running after Stop: ending it"; kill "$service_pid"; fi
    sleep 1
}
install_service "$work/root" "$build"
write_entries "$work/root" "$entries" "$interval" 5 2 4 the_page
# KALDERA_BENCH_COMPARE=<another build dir> adds a phase of that build's service to every round, so two
# builds are compared under the same load.
compare=${KALDERA_BENCH_COMPARE:-}
if [ -n "$compare" ]; then
    install_service "$work/compare" "$(cd "$compare" && pwd)"
    write_entries "$work/compare" "$entries" "$interval" 5 2 4 the_page
fi

# --- monit's and the blackbox exporter's configurations.
write_monitrc "$work/monitrc" "$work" "$entries" "$interval" "$port" /index.html
cat >"$work/blackbox.yml" <<YML
modules:
  http_2xx:
    prober: http
    timeout: 5s
    http:
      fail_if_body_not_matches_regexp: ["Server Work OK"]
YML
for i in $(seq "$entries"); do
    echo "url = \"http://127.0.0.1:9115/probe?target=$url&module=http_2xx\""
    echo "output = /dev/null"
done >"$work/curl.cfg"

for round in $(seq "$rounds"); do
    # --- 0. the floor.
    "$build/bench/web_floor" 127.0.0.1 "$port" /index.html "$entries" "$interval" "Server Work OK" \
        >"$work/floor.out" 2>&1 &
    floor_pid=$!; pids+=("$floor_pid")
    sleep "$interval"
    measure "$round" "floor (bare loop)" "$floor_pid"
    kill "$floor_pid"; wait "$floor_pid" 2>/dev/null || true
    sed 's/^/  floor: /' "$work/floor.out"

    # --- 1. Tallowin + Gablet.so (and the build compared with it).
    run_service "$round" "Tallowin+Gablet" "$work/root"
    if [ -n "$compare" ]; then run_service "$round" "Tallowin (compare)" "$work/compare"; fi

    # --- 2. monit: one cycle of ENTRIES HTTP checks every INTERVAL seconds.
    rm -f "$work/monit.state" "$work/monit.id"
    monit -I -c "$work/monitrc" >"$work/monit.out" 2>&1 &
    monit_pid=$!; pids+=("$monit_pid")
    sleep "$interval"
    measure "$round" "monit" "$monit_pid"
    kill "$monit_pid"; wait "$monit_pid" 2>/dev/null || true

    # --- 3. blackbox exporter: ENTRIES /probe requests every INTERVAL seconds from a curl loop.
    prometheus-blackbox-exporter --config.file="$work/blackbox.yml" --web.listen-address=127.0.0.1:9115 \
        >"$work/blackbox.out" 2>&1 &
    bb_pid=$!; pids+=("$bb_pid")
    for _ in $(seq 100); do curl -sf -o /dev/null http://127.0.0.1:9115/metrics && break; sleep 0.1; done
    (
        end=$((SECONDS + window + 2 * interval))
        while [ "$SECONDS" -lt "$end" ]; do
            curl -s --parallel --parallel-max 64 -K "$work/curl.cfg" 2>/dev/null &
            sleep "$interval"
            wait
        done
    ) &
    loop=$!; pids+=("$loop")
    sleep "$interval"
    measure "$round" "blackbox exporter" "$bb_pid"
    curl -s "http://127.0.0.1:9115/probe?target=$url&module=http_2xx" | grep '^probe_success'
    kill "$loop" 2>/dev/null || true; wait "$loop" 2>/dev/null || true
    kill "$bb_pid"; wait "$bb_pid" 2>/dev/null || true
done

echo "== results (also in $work/results.txt)"
cat "$work/results.txt"
echo "== CPU s per 1000 checks over $rounds round(s): min / median / max; ratios of the medians"
awk 'NR > 1 {
        name = $2; for (i = 3; i <= NF - 10; ++i) name = name " " $i
        v = $(NF - 6); if (v == "-") next
        n[name]++; val[name, n[name]] = v; if (!(name in seen)) { seen[name] = 1; order[++k] = name }
    }
    END {
        for (j = 1; j <= k; ++j) {
            name = order[j]; c = n[name]
            for (a = 1; a <= c; ++a) s[a] = val[name, a]
            for (a = 1; a <= c; ++a) for (b = a + 1; b <= c; ++b) if (s[b] < s[a]) { t = s[a]; s[a] = s[b]; s[b] = t }
            med[name] = c % 2 ? s[(c + 1) / 2] : (s[c / 2] + s[c / 2 + 1]) / 2
            lo[name] = s[1]; hi[name] = s[c]
        }
        fl = med["floor (bare loop)"]; mo = med["monit"]
        printf "%-18s %8s %8s %8s %9s %9s\n", "checker", "min", "median", "max", "x floor", "x monit"
        for (j = 1; j <= k; ++j) {
            name = order[j]
            printf "%-18s %8.3f %8.3f %8.3f %9s %9s\n", name, lo[name], med[name], hi[name],
                (fl > 0 ? sprintf("%.2f", med[name] / fl) : "-"), (mo > 0 ? sprintf("%.2f", med[name] / mo) : "-")
        }
    }' "$work/results.txt"
