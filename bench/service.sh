# What the web benchmarks share (sourced by web_checks.sh, web_paired.sh and failing_checks.sh, not
# run): the private network namespace, the service of a build installed under a KALDERA_ROOT of its
# own, its data file of web entries, the service started and bound by kaldera-demo-client --quiet,
# nginx serving the page they check, monit's configuration for the same checks, a process's CPU time,
# and the clean-up at exit.

# in_private_netns "$0" ARGS...: re-runs the calling script in a private network namespace with
# loopback up (fixed ports free, nothing leaves the machine); returns when already inside one.
in_private_netns() {
    [ -n "${KALDERA_BENCH_NETNS:-}" ] && return 0
    exec env KALDERA_BENCH_NETNS=1 unshare -n -- /bin/sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
}

# install_service ROOT BUILD: Tallowin, Gablet.so and what they need from BUILD/bin, copied to
# ROOT/opt/kaldera and registered under KALDERA_ROOT=ROOT, with the log and data file beneath ROOT.
install_service() {
    local root=$1 from=$2 prefix f
    prefix="$root/opt/kaldera"
    mkdir -p "$prefix" "$root/var/log/tallowin" "$root/var/lib/tallowin"
    for f in Tallowin Hobnail Hobnail.conf libCarrack.so libQuillet.so libKalderaOutside.so Gablet.so \
             kaldera-reg kaldera-regsvr kaldera-demo-client; do
        [ -e "$from/bin/$f" ] && cp -f "$from/bin/$f" "$prefix/"
    done
    KALDERA_ROOT="$root" "$prefix/Tallowin" /RegServer
    KALDERA_ROOT="$root" "$prefix/kaldera-regsvr" "$prefix/libKalderaOutside.so" "$prefix/Gablet.so" >/dev/null
    local key='HKLM\SOFTWARE\Brenholt\KALDERA\Services\Tallowin\Parameters'
    KALDERA_ROOT="$root" "$prefix/kaldera-reg" add "$key" /v LogFile /t REG_SZ \
        /d "$root/var/log/tallowin/Tallowin%d%m%y.log" >/dev/null
    KALDERA_ROOT="$root" "$prefix/kaldera-reg" add "$key" /v BackupFile /t REG_SZ \
        /d "$root/var/lib/tallowin/Tallowin.dat" >/dev/null
}

# write_entries ROOT COUNT INTERVAL TIMEOUT FAIL_TIMES MAX_FAIL_TIMES URL_OF: the data file of COUNT
# Gablet entries; URL_OF is a function that prints the URL of entry number $1.
write_entries() {
    local root=$1 count=$2 interval=$3 timeout=$4 fail=$5 max_fail=$6 url_of=$7 i
    {
        echo "$count"
        for i in $(seq "$count"); do
            cat <<ENTRY
Gablet web $i
Monitor_Command
Def
Monitor_FailTimes
$fail
Monitor_InterVal (s)
$interval
Monitor_LogFile
$root/var/log/tallowin/Tallowin%d%m%y.log
Monitor_MaxFailTimes
$max_fail
Monitor_Notify Pager
NULL
Monitor_Parameter
$("$url_of" "$i")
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
    } >"$root/var/lib/tallowin/Tallowin.dat"
}

# start_service ROOT SECONDS OUT: kaldera-demo-client starts the service of ROOT, has it load the data
# file and binds every entry, then keeps it for SECONDS and stops it; its output goes to OUT. Sets
# client_pid and service_pid.
start_service() {
    local root=$1 seconds=$2 out=$3 prefix p
    prefix="$root/opt/kaldera"
    KALDERA_ROOT="$root" "$prefix/kaldera-demo-client" --quiet "$root/var/lib/tallowin/Tallowin.dat" \
        "$seconds" >"$out" 2>&1 &
    client_pid=$!
    for _ in $(seq 600); do grep -q '^ready' "$out" && break; sleep 0.1; done
    grep '^ready' "$out" || { cat "$out"; return 1; }
    service_pid=""
    for p in /proc/[0-9]*; do
        if [ "$(readlink "$p/exe" 2>/dev/null)" = "$prefix/Tallowin" ]; then service_pid=${p#/proc/}; fi
    done
    [ -n "$service_pid" ] || { echo "Tallowin process not found"; return 1; }
}

# ticks PID: utime+stime of one process in clock ticks; 0 once it is gone.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

# A checker's CPU time, exact: utime and stime are sampled at the clock tick (often 250 Hz), which a
# load that wakes on timers and runs for microseconds at a time can dodge or hit more than its share,
# so two checkers of like cost can read far apart. Where a cgroup controller that counts run time is
# at hand (cpuacct of cgroup v1, or cgroup v2), cpu_watch PID moves the process, all its threads and
# those it starts later into a group of its own, and cpu_ns PID reads the group's run time in
# nanoseconds; elsewhere cpu_ns falls back to the sampled ticks. cpu_unwatch_all ends the groups.
cpu_base=""
if [ -w /sys/fs/cgroup/cpuacct/cgroup.procs ]; then
    cpu_base=/sys/fs/cgroup/cpuacct
elif [ -f /sys/fs/cgroup/cgroup.controllers ] && [ -w /sys/fs/cgroup/cgroup.procs ]; then
    cpu_base=/sys/fs/cgroup
fi
cpu_watch() {
    [ -n "$cpu_base" ] || return 0
    mkdir -p "$cpu_base/kaldera-bench-$1" && echo "$1" >"$cpu_base/kaldera-bench-$1/cgroup.procs"
}
cpu_ns() {
    local group="$cpu_base/kaldera-bench-$1"
    if [ -n "$cpu_base" ] && [ -f "$group/cpuacct.usage" ]; then
        cat "$group/cpuacct.usage"
    elif [ -n "$cpu_base" ] && [ -f "$group/cpu.stat" ]; then
        awk '$1 == "usage_usec" { print $2 * 1000 }' "$group/cpu.stat"
    else
        echo $(($(ticks "$1") * 1000000000 / $(getconf CLK_TCK)))
    fi
}
cpu_unwatch_all() {
    local group p
    [ -n "$cpu_base" ] || return 0
    for group in "$cpu_base"/kaldera-bench-*; do
        [ -d "$group" ] || continue
        for p in $(cat "$group/cgroup.procs" 2>/dev/null); do echo "$p" >"$cpu_base/cgroup.procs" 2>/dev/null || true; done
        # A process that is still ending keeps its group busy for a moment.
        for _ in $(seq 50); do rmdir "$group" 2>/dev/null && break; sleep 0.1; done
    done
}

# write_monitrc FILE WORK COUNT INTERVAL PORT REQUEST: monit's configuration for COUNT HTTP checks of
# 127.0.0.1:PORT REQUEST every INTERVAL seconds with the entries' test and time-out; its log, id and
# state files go to WORK.
write_monitrc() {
    local file=$1 work=$2 count=$3 interval=$4 port=$5 request=$6 i
    {
        echo "set daemon $interval"
        echo "set logfile $work/monit.log"
        echo "set idfile $work/monit.id"
        echo "set statefile $work/monit.state"
        for i in $(seq "$count"); do
            echo "check host web$i with address 127.0.0.1"
            echo "  if failed port $port protocol http request \"$request\" content = \"Server Work OK\" timeout 5 seconds then alert"
        done
    } >"$file"
    chmod 600 "$file"
}

# start_nginx WORK PORT WORKERS LOG_FORMAT: nginx with WORKERS workers serving the checked page from
# WORK/www on 127.0.0.1:PORT, one line per request in WORK/access.log as LOG_FORMAT (nginx variables)
# gives it; sets nginx_pid. WORK must be readable by nginx's unprivileged workers.
start_nginx() {
    local work=$1 port=$2 workers=$3 format=$4
    mkdir -p "$work/www" "$work/tmp"
    printf '<html><body><h1>Server Work OK !</h1></body></html>\n' >"$work/www/index.html"
    cat >"$work/nginx.conf" <<NGINX
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 8192; }
http {
    log_format checker '$format';
    access_log $work/access.log checker;
    client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
    server { listen 127.0.0.1:$port backlog=4096; root $work/www; }
}
NGINX
    : >"$work/access.log"
    nginx -c "$work/nginx.conf"
    for _ in $(seq 50); do [ -s "$work/nginx.pid" ] && break; sleep 0.1; done
    nginx_pid=$(cat "$work/nginx.pid")
}

# end_bench: the exit trap of the scripts that start nginx: ends the processes listed in the array
# pids, nginx of $work, and the CPU groups.
end_bench() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    cpu_unwatch_all
}
