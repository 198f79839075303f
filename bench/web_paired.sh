#!/bin/bash
# Web-check cost of two builds and monit measured at the same time: ENTRIES Gablet entries on the
# service of BUILD_A, as many on the service of BUILD_B and as many monit checks, all checking one
# local nginx every INTERVAL seconds; then WINDOWS windows of SECONDS seconds. Per window: each
# checker's CPU seconds (its run time, see cpu_ns in service.sh) per 1,000 checks that nginx saw from
# it, the ratios B/A and each service to monit, the share of the schedule each held, and the machine's steal time. Since all three
# run through the same windows, load and a virtual machine's steal hit them alike, which phases run one
# after the other (web_checks.sh) cannot promise; the price is that they share the CPUs and nginx.
# The summary gives min / median / max of each column.
# Usage: bench/web_paired.sh BUILD_A BUILD_B [ENTRIES] [INTERVAL] [SECONDS] [WINDOWS]   (as root: it
# makes a private network namespace; needs nginx and monit, see bench/README.md).
set -euo pipefail
usage="usage: web_paired.sh BUILD_A BUILD_B [ENTRIES] [INTERVAL] [SECONDS] [WINDOWS]"
build_a=$(cd "${1:?$usage}" && pwd)
build_b=$(cd "${2:?$usage}" && pwd)
entries=${3:-2000}
interval=${4:-5}
window=${5:-20}
windows=${6:-6}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/service.sh"
in_private_netns "$0" "$build_a" "$build_b" "$entries" "$interval" "$window" "$windows"

port=8080
work=$(mktemp -d /tmp/kaldera-web-paired.XXXXXX)
chmod 755 "$work"  # nginx's workers run as an unprivileged user
pids=()
trap end_bench EXIT INT TERM

# --- nginx: the access log holds each request's query, which tells the three checkers apart.
start_nginx "$work" "$port" 2 '$args'

page_a() { echo "http://127.0.0.1:$port/index.html?a"; }
page_b() { echo "http://127.0.0.1:$port/index.html?b"; }
lifetime=$((windows * window + 3 * interval + 30))
install_service "$work/a" "$build_a"
write_entries "$work/a" "$entries" "$interval" 5 2 4 page_a
install_service "$work/b" "$build_b"
write_entries "$work/b" "$entries" "$interval" 5 2 4 page_b
write_monitrc "$work/monitrc" "$work" "$entries" "$interval" "$port" "/index.html?m"
start_service "$work/a" "$lifetime" "$work/a.out" >/dev/null
pid_a=$service_pid; pids+=("$client_pid")
start_service "$work/b" "$lifetime" "$work/b.out" >/dev/null
pid_b=$service_pid; pids+=("$client_pid")
monit -I -c "$work/monitrc" >"$work/monit.out" 2>&1 &
pid_m=$!; pids+=("$pid_m")
for p in "$pid_a" "$pid_b" "$pid_m"; do cpu_watch "$p"; done
sleep $((2 * interval))  # past the first rounds

# steal and all CPU time of the machine so far, in ticks
cpu_totals() { awk '$1 == "cpu" { total = 0; for (i = 2; i <= NF; i++) total += $i; print $9, total }' /proc/stat; }
echo "paired web checks: $entries entries each, every $interval s, $windows windows of $window s; A $build_a;" \
     "B $build_b; $(nproc) CPUs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %9s %9s %9s %6s %8s %8s %16s %6s\n' window "A s/1000" "B s/1000" "monit" B/A A/monit B/monit \
    "held A/B/monit" steal | tee "$work/results.txt"
for w in $(seq "$windows"); do
    a0=$(cpu_ns "$pid_a"); b0=$(cpu_ns "$pid_b"); m0=$(cpu_ns "$pid_m"); l0=$(wc -l <"$work/access.log")
    read -r steal0 total0 <<<"$(cpu_totals)"
    sleep "$window"
    a1=$(cpu_ns "$pid_a"); b1=$(cpu_ns "$pid_b"); m1=$(cpu_ns "$pid_m"); l1=$(wc -l <"$work/access.log")
    read -r steal1 total1 <<<"$(cpu_totals)"
    read -r ca cb cm <<<"$(sed -n "$((l0 + 1)),${l1}p" "$work/access.log" |
        awk '{ n[$1]++ } END { print n["a"] + 0, n["b"] + 0, n["m"] + 0 }')"
    awk -v w="$w" -v a=$((a1 - a0)) -v b=$((b1 - b0)) -v m=$((m1 - m0)) -v ca="$ca" -v cb="$cb" -v cm="$cm" \
        -v due=$((entries * window / interval)) -v steal=$((steal1 - steal0)) -v total=$((total1 - total0)) '
        function per(t, c) { return c > 0 ? t / 1e9 / c * 1000 : 0 }
        BEGIN {
            A = per(a, ca); B = per(b, cb); M = per(m, cm)
            printf "%-6d %9.3f %9.3f %9.3f %6.2f %8.2f %8.2f %5d/%d/%d%% %5.1f%%\n", w, A, B, M,
                   (A > 0 ? B / A : 0), (M > 0 ? A / M : 0), (M > 0 ? B / M : 0),
                   100 * ca / due, 100 * cb / due, 100 * cm / due, (total > 0 ? 100 * steal / total : 0)
        }' | tee -a "$work/results.txt"
done
echo "min / median / max:"
column=2
for name in "A s/1000" "B s/1000" "monit" B/A A/monit B/monit; do
    tail -n +2 "$work/results.txt" | awk -v c="$column" '{ print $c }' | sort -g |
        awk -v name="$name" '{ v[NR] = $1 } END { printf "  %-9s %.3f / %.3f / %.3f\n", name, v[1], v[int((NR + 1) / 2)], v[NR] }'
    column=$((column + 1))
done
