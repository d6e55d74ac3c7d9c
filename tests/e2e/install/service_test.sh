#!/usr/bin/env bash
# The packaged persistent workers, without systemd: the package installed,
# its units checked with systemd-analyze verify, then the very command line
# of orvak3-fastcgi.service (its ExecStart with its Environment, as its User
# and Group) run on the socket orvak3-fastcgi.socket describes (its path,
# owner, group, mode and backlog; spawn-fcgi makes it and hands it over on
# standard input, as systemd does). In front, nginx with the packaged
# snippet and Apache with the packaged configuration switched to the
# workers, as the documented persistent recipes set them up. Under load from
# several clients, workers are ended with SIGTERM and killed with SIGKILL:
# they come back, no page is cut, and a kill costs at most the request that
# worker had in hand (the figures are printed); the memory and the tasks
# multiwatch and its workers take meanwhile stay within the unit's
# MemoryMax and TasksMax. Then the stop systemd makes (SIGTERM to
# multiwatch alone) ends every worker.
#
#   service_test.sh BUILD_DIR
# Root only; skipped (77) otherwise or when a package of the name is
# installed already. Settings (from ctest): as package_test.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/install/common.sh disable=SC1091
. "$here/common.sh"
# shellcheck source=tests/e2e/install/package_common.sh disable=SC1091
. "$here/package_common.sh"

build=$1
work=$(mktemp -d)
chmod 755 "$work"
installed_here=0
POOL_PID=
POOL_RUNNER=
made_socket_dir=
cleanup() {
    stop_process "$APACHE_PID"
    stop_process "$NGINX_PID"
    stop_process "$POOL_RUNNER"
    if [ "$installed_here" = 1 ]; then
        dpkg_waiting --purge orvak3 || true
        remove_pulled_in || true
    fi
    [ -z "$made_socket_dir" ] || rm -rf "$made_socket_dir"
    rm -f /etc/nginx/sites-enabled/orvak3-test /etc/nginx/sites-available/orvak3-test
    restore_server_state || true
    rm -rf "$work"
}
trap cleanup EXIT

take_package_lock
note_server_state
make_packages "$build" "$work/package"
installed_here=1
apt_install_files "$DEB_RUNTIME"
units=/lib/systemd/system
socket_unit=$units/orvak3-fastcgi.socket
service_unit=$units/orvak3-fastcgi.service
program=/usr/$INSTALL_CGIDIR/orvak3
pass "apt-get install of orvak3 $DEB_VERSION"

if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify "$socket_unit" "$service_unit" >"$work/verify.log" 2>&1 || {
        cat "$work/verify.log" >&2
        fail "systemd-analyze verify"
    }
    pass "systemd-analyze verify: the installed units, their manual page and programs"
else
    echo "note: systemd-analyze is not installed; the units are not verified"
fi

# The value of `key` in section `section` of unit file `unit` (the last
# one, as systemd takes it); every value, one a line, with `all`.
unit_value() {
    local unit=$1 section=$2 key=$3 which=${4:-last}
    awk -v section="[$section]" -v key="$key" -v which="$which" '
        /^\[/ { inside = ($0 == section); next }
        inside && index($0, key "=") == 1 {
            value = substr($0, length(key) + 2)
            if (which == "all") print value; else last = value
        }
        END { if (which != "all" && last != "") print last }' "$unit"
}
listen=$(unit_value "$socket_unit" Socket ListenStream)
socket_user=$(unit_value "$socket_unit" Socket SocketUser)
socket_group=$(unit_value "$socket_unit" Socket SocketGroup)
socket_mode=$(unit_value "$socket_unit" Socket SocketMode)
backlog=$(unit_value "$socket_unit" Socket Backlog)
user=$(unit_value "$service_unit" Service User)
group=$(unit_value "$service_unit" Service Group)
exec_start=$(unit_value "$service_unit" Service ExecStart)
for setting in listen socket_user socket_group socket_mode backlog user group exec_start; do
    [ -n "${!setting}" ] || fail "the units set no $setting"
done
[ "$(unit_value "$service_unit" Service StandardInput)" = socket ] || fail "the service does not take the socket as its input"
[ "$(unit_value "$socket_unit" Socket Accept)" = no ] || fail "the socket unit accepts connections itself"
[ "$(unit_value "$service_unit" Service KillMode)" = mixed ] || fail "the service's stop is not SIGTERM to multiwatch alone"
grep -qx 'Requires=orvak3-fastcgi.socket' "$service_unit" || fail "the service does not require its socket"

# The service's environment, as systemd builds it: its PATH, then every
# Environment= line (unquoted assignments, as the unit writes them).
environment=("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin")
while read -r line; do
    for assignment in $line; do
        [[ "$assignment" == *=* ]] || fail "Environment=$line: not an assignment"
        environment+=("$assignment")
    done
done < <(unit_value "$service_unit" Service Environment all)
# ${NAME} in ExecStart, replaced as systemd replaces it; words split at
# blanks, as for an unquoted command line.
command=()
for word in $exec_start; do
    while [[ "$word" =~ \$\{([A-Za-z_][A-Za-z0-9_]*)\} ]]; do
        name=${BASH_REMATCH[1]}
        value=
        for assignment in "${environment[@]}"; do
            [ "${assignment%%=*}" != "$name" ] || value=${assignment#*=}
        done
        word=${word/"\${$name}"/$value}
    done
    command+=("$word")
done
workers=
for assignment in "${environment[@]}"; do
    [ "${assignment%%=*}" != ORVAK_WORKERS ] || workers=${assignment#*=}
done
[[ "$workers" =~ ^[1-9][0-9]*$ ]] || fail "the service's ORVAK_WORKERS is '$workers'"
printf '%s\n' "${environment[@]}" | grep -qx "ODBCINI=/etc/orvak3/odbc.ini" || fail "the service's data source"
if [ "${command[0]}" != /usr/bin/multiwatch ] || [ "${command[-1]}" != "$program" ]; then
    fail "ExecStart is not multiwatch running the program: ${command[*]}"
fi
pass "units: socket $listen ($socket_user:$socket_group $socket_mode, backlog $backlog), service as $user:$group: ${command[*]}"

# The socket as systemd makes it, then the service's command line on it.
socket_dir=$(dirname "$listen")
if [ ! -d "$socket_dir" ]; then
    mkdir -m 0755 "$socket_dir"
    made_socket_dir=$socket_dir
fi
[ ! -e "$listen" ] || fail "$listen is there already"
run_server "$work/service.log" "unix:$listen" -- env -i "${environment[@]}" spawn-fcgi -n -s "$listen" \
    -M "$socket_mode" -U "$socket_user" -G "$socket_group" -u "$user" -g "$group" -b "$backlog" -- \
    "${command[@]}" || fail "the service's command line did not start"
POOL_RUNNER=$SERVER_PID
POOL_PID=$SERVER_MAIN_PID
FAIL_LOGS="$work/service.log $work/nginx/error.log $work/apache/log/error.log"

# The workers: the program's processes that multiwatch started.
current_workers() {
    local pid
    for pid in $(pgrep -P "$POOL_PID" || true); do
        [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" != "$program" ] || echo "$pid"
    done
}
# Wait until `count` workers run (at most 10 s).
wait_for_workers() {
    local count=$1 i
    for ((i = 0; i < 100; i++)); do
        [ "$(current_workers | wc -l)" = "$count" ] && return 0
        kill -0 "$POOL_PID" 2>/dev/null || fail "multiwatch ended"
        sleep 0.1
    done
    return 1
}
wait_for_workers "$workers" || fail "not $workers workers: $(current_workers | tr '\n' ' ')"
[ "$(readlink "/proc/$POOL_PID/exe")" = /usr/bin/multiwatch ] || fail "the service's process is not multiwatch"
[ "$(stat -c '%U:%G %a' "$listen")" = "$socket_user:$socket_group ${socket_mode#0}" ] ||
    fail "the socket is $(stat -c '%U:%G %a' "$listen")"
for pid in $(current_workers); do
    [ "$(stat -c %U "/proc/$pid")" = "$user" ] || fail "worker $pid runs as $(stat -c %U "/proc/$pid")"
    tr '\0' '\n' <"/proc/$pid/environ" | grep -qx "ODBCINI=/etc/orvak3/odbc.ini" || fail "worker $pid: no data source"
done
[ "$user" != www-data ] || fail "the workers run as the web server's user"
if runuser -u nobody -- python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])' "$listen" \
    2>/dev/null; then
    fail "user nobody may connect to $listen"
fi
runuser -u www-data -- python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])' "$listen" ||
    fail "the web server's user www-data may not connect to $listen"
pass "$workers workers as $user on $listen, which only $socket_user and the group $socket_group may open"

# The fronts, as the documented persistent recipes set them up: nginx with a
# site including the workers' snippet; Apache with proxy_fcgi and rewrite
# enabled and the package's configuration switched to the workers.
NGINX_SNIPPET=orvak3-fastcgi
a2enmod -q proxy_fcgi rewrite >"$work/a2enmod.log" 2>&1 || fail "a2enmod proxy_fcgi rewrite: $(cat "$work/a2enmod.log")"
sed -i 's/^#Define ORVAK3_FASTCGI$/Define ORVAK3_FASTCGI/' /etc/apache2/conf-available/orvak3.conf
grep -qx 'Define ORVAK3_FASTCGI' /etc/apache2/conf-available/orvak3.conf || fail "no Define line to uncomment"
write_nginx_site 8080
apache2ctl -t >"$work/apache-t.log" 2>&1 || fail "apache2ctl -t: $(cat "$work/apache-t.log")"
nginx -t >"$work/nginx-t.log" 2>&1 || fail "nginx -t: $(cat "$work/nginx-t.log")"
start_system_nginx "$work/nginx" write_nginx_site || fail "nginx does not start"
start_system_apache "$work/apache" || fail "Apache does not start"

# The page a CGI run of the same request writes, without its header: what
# every answer through the workers must be, byte for byte.
query='State=WA&OrderBy=City'
runuser -u www-data -- env -i GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET QUERY_STRING="$query" \
    ODBCSYSINI=/etc/orvak3 ODBCINI=/etc/orvak3/odbc.ini "$program" </dev/null >"$work/cgi.out"
python3 - "$work/cgi.out" "$work/expected.html" <<'END_OF_PYTHON'
import sys
data = open(sys.argv[1], "rb").read()
for end in (b"\r\n\r\n", b"\n\n"):
    at = data.find(end)
    if at >= 0:
        open(sys.argv[2], "wb").write(data[at + len(end):])
        sys.exit(0)
sys.exit("no CGI header in the program's output")
END_OF_PYTHON
grep -q '</HTML>' "$work/expected.html" || fail "the CGI run's page: $(head -c 300 "$work/expected.html")"
for front in nginx:$NGINX_PORT Apache:$APACHE_PORT; do
    http "$work/${front%%:*}" "http://127.0.0.1:${front#*:}/cgi-bin/orvak3?$query"
    [ "$(cat "$work/${front%%:*}.status")" = 200 ] || fail "${front%%:*}: status $(cat "$work/${front%%:*}.status")"
    cmp -s "$work/${front%%:*}.body" "$work/expected.html" || fail "${front%%:*}: not the CGI run's page"
    http "$work/${front%%:*}-form" "http://127.0.0.1:${front#*:}/orvak3/"
    grep -qi 'action="/cgi-bin/orvak3"' "$work/${front%%:*}-form.body" || fail "${front%%:*}: no search form"
done
pass "nginx and Apache in front of the workers: the CGI run's bytes, and the search form"

# Clients for `seconds`, each request on a connection of its own; every
# answer sorted:
#   whole    status 200, the expected bytes, the response ended
#   status   an error status (the server's answer for a worker that died)
#   dropped  the connection closed before any status line
#   unended  status 200 and every byte of the page, but the response not
#            ended (a chunked body without its last chunk): the worker died
#            after it wrote the page and before it ended the request, and
#            the server had begun to pass the page on
#   cut      a page with bytes missing or different
cat >"$work/load.py" <<'END_OF_PYTHON'
import http.client, json, sys, threading, time
host, port, path, expected_path, clients, seconds = sys.argv[1:7]
expected = open(expected_path, "rb").read()
counts = {"whole": 0, "status": 0, "dropped": 0, "unended": 0, "cut": 0}
details = []
lock = threading.Lock()
end = time.monotonic() + float(seconds)
def client():
    while time.monotonic() < end:
        status, body, ended = None, b"", True
        try:
            connection = http.client.HTTPConnection(host, int(port), timeout=30)
            connection.request("GET", path, headers={"Connection": "close"})
            response = connection.getresponse()
            status = response.status
            try:
                body = response.read()
            except http.client.IncompleteRead as incomplete:
                body, ended = incomplete.partial, False
            connection.close()
        except (http.client.HTTPException, OSError):
            ended = False
        if status is None:
            kind = "dropped"
        elif status != 200:
            kind = "status" if ended else "cut"
        elif body != expected:
            kind = "cut"
        else:
            kind = "whole" if ended else "unended"
        with lock:
            counts[kind] += 1
            if kind != "whole" and len(details) < 5:
                details.append({"kind": kind, "status": status, "bytes": len(body), "of": len(expected)})
threads = [threading.Thread(target=client) for _ in range(int(clients))]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
counts["details"] = details
print(json.dumps(counts))
END_OF_PYTHON

# One round: load through `front` while a worker is sent `signal` every
# 0.25 s; prints the counts and checks them.
round_number=0
load_round() {
    local front=$1 port=$2 signal=$3 seconds=4 clients=8 kills=0 load_pid victim result failed
    round_number=$((round_number + 1))
    python3 "$work/load.py" 127.0.0.1 "$port" "/cgi-bin/orvak3?$query" "$work/expected.html" "$clients" "$seconds" \
        >"$work/round-$round_number.json" 9>&- &
    load_pid=$!
    sleep 0.5
    while kill -0 "$load_pid" 2>/dev/null; do
        victim=$(current_workers | shuf -n 1 || true)
        if [ -n "$victim" ] && kill "-$signal" "$victim" 2>/dev/null; then
            kills=$((kills + 1))
        fi
        sleep 0.25
    done
    wait "$load_pid" || fail "$front: the load ended with an error"
    result=$(cat "$work/round-$round_number.json")
    declare -A count
    for kind in whole status dropped unended cut; do
        count[$kind]=$(python3 -c "import json, sys; print(json.load(sys.stdin)['$kind'])" <<<"$result")
    done
    wait_for_workers "$workers" || fail "$front, SIG$signal: the workers did not come back: $(current_workers | tr '\n' ' ')"
    echo "figures: $front, $clients clients, $seconds s, SIG$signal to a worker every 0.25 s: $kills ended;" \
        "${count[whole]} pages whole, ${count[status]} error statuses, ${count[dropped]} dropped," \
        "${count[unended]} whole but not ended, ${count[cut]} cut; $workers workers again ($result)"
    [ "${count[whole]}" -gt 0 ] || fail "$front, SIG$signal: no page was answered"
    [ "$kills" -gt 0 ] || fail "$front, SIG$signal: no worker was ended"
    # No page is ever passed on with bytes missing: a worker writes a page
    # in one piece.
    [ "${count[cut]}" = 0 ] || fail "$front, SIG$signal: ${count[cut]} pages were cut"
    # SIGTERM ends a worker after the request in hand: nothing may fail. A
    # killed worker costs at most the request it was answering.
    failed=$((count[status] + count[dropped] + count[unended]))
    if [ "$signal" = TERM ]; then
        [ "$failed" = 0 ] || fail "$front, SIGTERM: $failed requests failed"
    else
        [ "$failed" -le "$kills" ] || fail "$front, SIGKILL: $failed requests failed for $kills kills"
    fi
}
# What multiwatch and its workers hold while the rounds run, sampled every
# 0.1 s: the sum of their resident memory (an upper bound of what the
# unit's cgroup is charged for them: shared pages count in each) and of
# their threads, the largest of each kept in files.
sample_pool() {
    local peak_kib=0 peak_tasks=0 kib tasks pid value
    while [ -e "$work/sampling" ]; do
        kib=0
        tasks=0
        for pid in "$POOL_PID" $(pgrep -P "$POOL_PID" || true); do
            value=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
            kib=$((kib + ${value:-0}))
            value=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
            tasks=$((tasks + ${value:-0}))
        done
        [ "$kib" -le "$peak_kib" ] || peak_kib=$kib
        [ "$tasks" -le "$peak_tasks" ] || peak_tasks=$tasks
        echo "$peak_kib $peak_tasks" >"$work/peak"
        sleep 0.1
    done
}
: >"$work/sampling"
sample_pool 9>&- &
sampler=$!
for front in nginx:$NGINX_PORT Apache:$APACHE_PORT; do
    for signal in TERM KILL; do
        load_round "${front%%:*}" "${front#*:}" "$signal"
    done
done
rm -f "$work/sampling"
wait "$sampler"
pass "workers ended under load came back; no page was cut"

# The unit's bounds hold what was measured.
read -r peak_kib peak_tasks <"$work/peak"
memory_max=$(unit_value "$service_unit" Service MemoryMax)
tasks_max=$(unit_value "$service_unit" Service TasksMax)
[[ "$memory_max" =~ ^[0-9]+M$ ]] || fail "the service's MemoryMax is '$memory_max', not a number of MiB"
[[ "$tasks_max" =~ ^[0-9]+$ ]] || fail "the service's TasksMax is '$tasks_max'"
echo "figures: multiwatch and $workers workers under load: at most $((peak_kib / 1024)) MiB resident, $peak_tasks tasks;" \
    "the unit allows MemoryMax=$memory_max, TasksMax=$tasks_max"
if [ "$peak_kib" = 0 ] || [ "$peak_tasks" -le "$workers" ]; then
    fail "nothing was measured"
fi
[ $((peak_kib / 1024)) -lt "${memory_max%M}" ] || fail "the workers took $((peak_kib / 1024)) MiB, MemoryMax is $memory_max"
[ "$peak_tasks" -lt "$tasks_max" ] || fail "the workers took $peak_tasks tasks, TasksMax is $tasks_max"
pass "the workers' measured memory and tasks within MemoryMax and TasksMax"

# systemctl stop: SIGTERM to multiwatch alone (KillMode=mixed), which passes
# it on; every worker ends, then multiwatch, within TimeoutStopSec.
stop_timeout=$(unit_value "$service_unit" Service TimeoutStopSec)
before=$(current_workers | tr '\n' ' ')
kill -TERM "$POOL_PID"
for ((i = 0; i < ${stop_timeout:-30} * 10; i++)); do
    kill -0 "$POOL_PID" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$POOL_PID" 2>/dev/null; then
    fail "multiwatch did not end within ${stop_timeout:-30} s of SIGTERM"
fi
wait "$POOL_RUNNER" 2>/dev/null || true
POOL_RUNNER=
for pid in $before; do
    if kill -0 "$pid" 2>/dev/null; then
        fail "worker $pid outlived the stop"
    fi
done
POOL_PID=
pass "the stop (SIGTERM to multiwatch) ended the workers ($before) and multiwatch"
echo "all checks passed"
