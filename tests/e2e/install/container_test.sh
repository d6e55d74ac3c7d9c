#!/usr/bin/env bash
# The container image of the persistent workers (container/, built by
# scripts/image from the checkout's Debian package on a base made with
# mmdebstrap): run by rootful podman on a free loopback port, confined as a
# cluster would run it (read-only root, no capabilities, no new
# privileges), and asked over FastCGI (cgi-fcgi) for a table of requests:
# listings of several State and OrderBy cases, error pages, posted forms.
# Each answer, page and error stream, is byte for byte the CGI run of the
# same installed program in the same container for the same request. Then:
# the workers run as the image's user, not root; the image's health check
# says healthy; a data source of one's own (a mounted odbc.ini and
# database, with the modern page style and error statuses set) is served
# the same way, and a database that fails makes the container unhealthy but
# still live; a setting that does not parse stops the container at its
# start with the setting named in its log; and podman stop ends it well
# within podman's 10 s, after the request in hand is answered whole.
#
#   container_test.sh BUILD_DIR
# Skipped (77) when not root (podman runs rootful here), when podman, runc,
# mmdebstrap or cgi-fcgi is missing, when podman cannot run a container on
# this machine, and in the sanitizer build (the image holds the package's
# own build, which has no sanitizers; the plain build runs the test). The
# base tarball and the package build are kept in BUILD_DIR/image for the
# next run; the containers and the image tag made here are removed.
# Settings (from ctest): SOURCE_FOLDER, BUILD_SANITIZE.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/install/common.sh disable=SC1091
. "$here/common.sh"
# shellcheck source=scripts/lib/podman.sh disable=SC1091
. "$SOURCE_FOLDER/scripts/lib/podman.sh"

build=$1
skip() {
    echo "skipped: $*"
    exit 77
}
[ "${BUILD_SANITIZE:-OFF}" != ON ] ||
    skip "the image holds the package's own build (debhelper, no sanitizers); the plain build runs this test"
[ "$(id -u)" = 0 ] || skip "podman runs rootful here; the test needs root"
for program in podman mmdebstrap cgi-fcgi "${ORVAK_PODMAN_RUNTIME:-/usr/sbin/runc}"; do
    command -v "$program" >/dev/null || skip "$program is not installed (scripts/setup --test installs it)"
done

work=$(mktemp -d)
chmod 755 "$work"
tag=localhost/orvak3-test:$$
containers=()
cleanup() {
    local status=$? name
    for name in "${containers[@]}"; do
        if [ "$status" != 0 ] && [ "$status" != 77 ]; then
            echo "--- log of container $name ($(orvak_podman inspect --format '{{.State.Status}} {{.State.ExitCode}}' "$name" 2>&1))" >&2
            podman_log "$name" | tail -n 20 >&2
        fi
        orvak_podman rm -f -t 0 "$name" >/dev/null 2>&1 || true
    done
    orvak_podman rmi "$tag" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
orvak_podman_setup "$build/image"
runtime=${ORVAK_PODMAN_RUNTIME:-/usr/sbin/runc}

# ---- the image ----
started=$SECONDS
status=0
BUILD_DIR=$build "$SOURCE_FOLDER/scripts/image" --tag "$tag" >"$work/image.log" 2>&1 || status=$?
if [ "$status" = 3 ]; then
    cat "$work/image.log"
    skip "podman cannot run a container on this machine ($(tail -n 1 "$work/image.log"))"
fi
[ "$status" = 0 ] || { cat "$work/image.log" >&2; fail "scripts/image"; }
size=$(orvak_podman image inspect --format '{{.Size}}' "$tag")
echo "figures: scripts/image took $((SECONDS - started)) s; the image is $((size / 1000000)) MB"
user=$(orvak_podman image inspect --format '{{.Config.User}}' "$tag")
[[ "$user" =~ ^[1-9][0-9]*:[1-9][0-9]*$ ]] || fail "the image's user is not a number other than root's: '$user'"
uid=${user%%:*}
orvak_podman image inspect --format '{{json .Config.Healthcheck}}' "$tag" | grep -q 'orvak3-health' ||
    fail "the image has no health check (built without --format docker?)"
pass "image $tag: user $user, a health check"

# podman's own complaints that it cannot set a timer for the health check
# without systemd (the test runs the check itself) are left out of logs.
podman_log() {
    orvak_podman logs "$1" 2>&1 | grep -v 'unable to get systemd connection' || true
}

# ---- a container on a free loopback port ----
# Confined as a cluster's pod: read-only root (podman gives it a /tmp of
# its own), no capabilities, no new privileges; two workers.
#   run_container NAME [PODMAN_RUN_OPTION...]   sets PORTS[NAME]
declare -A PORTS
run_container() {
    local name=$1 attempt tries
    shift
    for attempt in 1 2 3; do
        PORT=$(free_port)
        PORTS[$name]=$PORT
        containers+=("$name")
        orvak_podman run -d --name "$name" --network=host --read-only --cap-drop=all \
            --security-opt=no-new-privileges -e "ORVAK_LISTEN=127.0.0.1:$PORT" -e ORVAK_WORKERS=2 \
            "$@" "$tag" >"$work/$name.run" 2>&1 || { cat "$work/$name.run" >&2; fail "podman run $name"; }
        # Ready once a worker answers (a bounded wait).
        for ((tries = 0; tries < 100; tries++)); do
            if env -i GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET QUERY_STRING=State=XX \
                timeout 5 cgi-fcgi -bind -connect "127.0.0.1:$PORT" </dev/null >/dev/null 2>&1; then
                return 0
            fi
            [ "$(orvak_podman inspect --format '{{.State.Running}}' "$name")" = true ] || break
            sleep 0.1
        done
        podman_log "$name" >"$work/$name.log"
        orvak_podman rm -f -t 0 "$name" >/dev/null 2>&1 || true
        # Another program may have taken the port in between.
        grep -qi 'bind' "$work/$name.log" || { cat "$work/$name.log" >&2; fail "container $name does not answer"; }
    done
    fail "container $name found no free port"
}

# The container's data source and program settings, for the CGI runs.
container_settings() {
    orvak_podman inspect --format '{{range .Config.Env}}{{println .}}{{end}}' "$1" | grep -E '^(ODBC|ORVAK_)' || true
}

# One request both ways: over FastCGI to the container's workers, and as a
# CGI run of the installed program inside the container with the same
# data source and settings. The page (standard output) and the error
# stream must be the same bytes.
#   same_as_cgi CONTAINER CASE   (CASE: name|method|query|type|body)
same_as_cgi() {
    local name=$1 case_name method query type body out=$work/case settings=()
    IFS='|' read -r case_name method query type body <<<"$2"
    local variables=(GATEWAY_INTERFACE=CGI/1.1 "REQUEST_METHOD=$method" "QUERY_STRING=$query"
        SCRIPT_NAME=/cgi-bin/orvak3 SERVER_PROTOCOL=HTTP/1.1)
    if [ "$method" = POST ]; then
        variables+=("CONTENT_LENGTH=${#body}")
        [ -z "$type" ] || variables+=("CONTENT_TYPE=$type")
    fi
    mapfile -t settings < <(container_settings "$name")
    printf '%s' "$body" >"$out.body"
    env -i "${variables[@]}" timeout 30 cgi-fcgi -bind -connect "127.0.0.1:${PORTS[$name]}" \
        <"$out.body" >"$out.fcgi.out" 2>"$out.fcgi.err" || fail "$case_name: cgi-fcgi failed ($(cat "$out.fcgi.err"))"
    orvak_podman exec -i "$name" env -i "${settings[@]}" "${variables[@]}" /usr/lib/cgi-bin/orvak3 \
        <"$out.body" >"$out.cgi.out" 2>"$out.cgi.err" || fail "$case_name: the CGI run failed ($(cat "$out.cgi.err"))"
    [ -s "$out.cgi.out" ] || fail "$case_name: the CGI run wrote nothing"
    cmp "$out.cgi.out" "$out.fcgi.out" || {
        diff <(cat -v "$out.cgi.out") <(cat -v "$out.fcgi.out") | head -n 20 >&2
        fail "$case_name: the workers' page differs from the CGI run's"
    }
    cmp "$out.cgi.err" "$out.fcgi.err" || {
        diff "$out.cgi.err" "$out.fcgi.err" >&2
        fail "$case_name: the workers' error stream differs from the CGI run's"
    }
    CASES_COMPARED=$((CASES_COMPARED + 1))
}
CASES_COMPARED=0

form=application/x-www-form-urlencoded
cases=(
    "all customers|GET|||"
    "state|GET|State=WA||"
    "state and order|GET|State=CA&OrderBy=CompanyName||"
    "order|GET|OrderBy=City||"
    "field names in another case|GET|state=ON&orderby=CUSTOMERID||"
    "state of no customer|GET|State=XX||"
    "title shown escaped|GET|OrderBy=%3Cb%3E%22%26||"
    "bad escape|GET|State=%zzA||"
    "posted form|POST||$form|State=WA&OrderBy=CompanyName"
    "posted form with a charset|POST||$form; charset=UTF-8|State=CA"
    "error page: a body of another type|POST||text/plain|State=WA"
    "error page: an empty body|POST||$form|"
)

start_ms() { date +%s%N | cut -c1-13; }

# ---- the package's data source ----
main=orvak3-test-$$-main
run_container "$main"
for case in "${cases[@]}"; do
    same_as_cgi "$main" "$case"
done
# In reverse: nothing of one request is seen by the next.
for ((i = ${#cases[@]} - 1; i >= 0; i--)); do
    same_as_cgi "$main" "${cases[$i]}"
done
pass "the sample data source: ${#cases[@]} requests, in order and in reverse, the CGI run's bytes ($CASES_COMPARED compared)"

# Every process of the container runs as the image's user.
# shellcheck disable=SC2016 # expanded in the container
orvak_podman exec "$main" sh -c 'for f in /proc/[0-9]*/status; do
    sed -n "s/^Name:[[:space:]]*//p; s/^Uid:[[:space:]]*//p" "$f" | tr "\n" " "; echo; done' >"$work/uids"
grep -q '^orvak3 ' "$work/uids" || { cat "$work/uids" >&2; fail "no worker in the container"; }
if awk -v uid="$uid" 'NF && ($2 != uid || $3 != uid || $4 != uid || $5 != uid)' "$work/uids" | grep .; then
    fail "a process of the container does not run as $uid"
fi
pass "every process runs as $uid: $(awk 'NF {print $1}' "$work/uids" | sort | uniq -c | xargs)"

orvak_podman healthcheck run "$main" >"$work/health" 2>&1 || { cat "$work/health" >&2; fail "podman healthcheck run"; }
[ "$(orvak_podman inspect --format '{{.State.Health.Status}}' "$main")" = healthy ] || fail "the container is not healthy"
pass "podman healthcheck run: healthy"

# ---- a data source of one's own ----
# A folder mounted read-only, named by ODBCSYSINI and ODBCINI as the
# docs say: odbc.ini, the database, and odbcinst.ini copied from the
# image's. The WA customers' names are the mounted database's own, so
# their page cannot come from the sample.
mkdir -m 0755 "$work/source"
orvak_podman run --rm --network=host --entrypoint cat "$tag" /etc/orvak3/odbcinst.ini >"$work/source/odbcinst.ini" 2>"$work/cat.log" ||
    { cat "$work/cat.log" >&2; fail "cannot read the image's odbcinst.ini"; }
sqlite3 "$work/source/customers.db" <"$SOURCE_FOLDER/data/customers.sql"
sqlite3 "$work/source/customers.db" \
    "UPDATE \"Customers\" SET \"CompanyName\" = 'Mounted & Sons' WHERE \"StateOrProvince\" = 'WA';"
printf '%s\n' '[ORVAK]' 'Driver=SQLite3' 'Database=/srv/orvak3/customers.db' 'StepAPI=1' 'NoCreat=1' \
    'Timeout=5000' >"$work/source/odbc.ini"
chmod 0644 "$work/source/customers.db" "$work/source/odbc.ini" "$work/source/odbcinst.ini"
own=orvak3-test-$$-own
run_container "$own" -v "$work/source:/srv/orvak3:ro" -e ODBCSYSINI=/srv/orvak3 -e ODBCINI=/srv/orvak3/odbc.ini \
    -e ORVAK_PAGE_STYLE=modern -e ORVAK_ERROR_STATUS=1
for case in "state|GET|State=WA||" "state and order|GET|State=CA&OrderBy=CompanyName||" \
    "posted form|POST||$form|State=WA&OrderBy=City" "error page: a body of another type|POST||text/plain|State=WA"; do
    same_as_cgi "$own" "$case"
done
same_as_cgi "$own" "state|GET|State=WA||"
grep -q 'Mounted &amp; Sons' "$work/case.fcgi.out" || fail "the page does not come from the mounted database"
grep -q '<!DOCTYPE html>' "$work/case.fcgi.out" || fail "the page is not in the modern style"
orvak_podman exec "$own" orvak3-health >/dev/null 2>&1 || fail "the health check on a mounted data source"
# A database that fails: an error page with its status, the same as the
# CGI run's; not ready (the health check), still live.
sqlite3 "$work/source/customers.db" 'ALTER TABLE "Customers" RENAME TO "Gone";'
same_as_cgi "$own" "database error|GET|State=WA||"
head -n 1 "$work/case.fcgi.out" | grep -q '^Status: 5[0-9][0-9] ' ||
    fail "the database's error page has no 5xx status: $(head -n 1 "$work/case.fcgi.out")"
status=0
orvak_podman healthcheck run "$own" >"$work/health" 2>&1 || status=$?
[ "$status" != 0 ] || fail "healthy with a database that fails"
orvak_podman exec "$own" orvak3-health --live >"$work/live" 2>&1 || { cat "$work/live" >&2; fail "not live"; }
sqlite3 "$work/source/customers.db" 'ALTER TABLE "Gone" RENAME TO "Customers";'
orvak_podman healthcheck run "$own" >"$work/health" 2>&1 || { cat "$work/health" >&2; fail "not healthy again"; }
pass "a mounted odbc.ini and database, modern style, error statuses: the CGI run's bytes; unhealthy but live while the table is gone, healthy again"
echo "figures: $CASES_COMPARED requests compared byte for byte with the CGI run"

# ---- settings that do not parse ----
# Each stops the container at its start: a status other than 0, and its
# log names the setting (the container's own, or the program's, refused
# by every worker).
bad_settings=(
    "ORVAK_MAX_REQUESTS=10x"
    "ORVAK_READ_TIMEOUT=abc"
    "ORVAK_STATEMENT_TIMEOUT=soon"
    "ORVAK_WORKERS=0"
    "ORVAK_LISTEN=127.0.0.1:99999"
    "ORVAK_BACKLOG=-1"
)
for setting in "${bad_settings[@]}"; do
    name=orvak3-test-$$-bad
    containers+=("$name")
    before=$(start_ms)
    status=0
    timeout 60 podman --runtime "$runtime" run --name "$name" --network=host \
        -e "ORVAK_LISTEN=127.0.0.1:$(free_port)" -e "$setting" "$tag" >"$work/bad.log" 2>&1 || status=$?
    took=$(($(start_ms) - before))
    [ "$status" != 124 ] || fail "$setting: the container did not stop by itself within 60 s"
    [ "$status" != 0 ] || fail "$setting: the container ended with status 0"
    grep -q "${setting%%=*}" "$work/bad.log" || { cat "$work/bad.log" >&2; fail "$setting: the log does not name it"; }
    orvak_podman rm -f -t 0 "$name" >/dev/null 2>&1
    echo "  $setting: status $status after $took ms: $(grep -m1 "${setting%%=*}" "$work/bad.log")"
done
pass "settings that do not parse stop the container at its start, named in its log (${#bad_settings[@]})"

# ---- the stop ----
# A POST whose body comes slowly is in hand when podman stop sends
# SIGTERM: it is answered whole, the CGI run's bytes, then the container
# ends with status 0, well before podman's 10 s would kill it.
same_as_cgi "$main" "posted form|POST||$form|State=WA&OrderBy=CompanyName"
cp "$work/case.cgi.out" "$work/slow.expected"
{
    printf 'State=WA&Order'
    sleep 1.5
    printf 'By=CompanyName'
} | env -i GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=POST QUERY_STRING= SCRIPT_NAME=/cgi-bin/orvak3 \
    SERVER_PROTOCOL=HTTP/1.1 CONTENT_LENGTH=28 CONTENT_TYPE=$form \
    timeout 30 cgi-fcgi -bind -connect "127.0.0.1:${PORTS[$main]}" >"$work/slow.out" 2>"$work/slow.err" &
slow=$!
sleep 0.5
before=$(start_ms)
orvak_podman stop -t 10 "$main" >"$work/stop.log" 2>&1 || { cat "$work/stop.log" >&2; fail "podman stop"; }
took=$(($(start_ms) - before))
status=0
wait "$slow" || status=$?
[ "$status" = 0 ] || fail "the request in hand at the stop: cgi-fcgi's status $status ($(cat "$work/slow.err"))"
cmp "$work/slow.expected" "$work/slow.out" || fail "the request in hand at the stop was not answered whole"
[ "$(orvak_podman inspect --format '{{.State.ExitCode}}' "$main")" = 0 ] ||
    fail "the stopped container's status is $(orvak_podman inspect --format '{{.State.ExitCode}}' "$main")"
[ "$took" -lt 5000 ] || fail "podman stop took $took ms"
! grep -qi 'SIGKILL' "$work/stop.log" || fail "podman stop had to kill: $(cat "$work/stop.log")"
# An idle one ends at once.
before=$(start_ms)
orvak_podman stop -t 10 "$own" >"$work/stop.log" 2>&1 || { cat "$work/stop.log" >&2; fail "podman stop"; }
idle=$(($(start_ms) - before))
[ "$idle" -lt 3000 ] || fail "podman stop of idle workers took $idle ms"
[ "$(orvak_podman inspect --format '{{.State.ExitCode}}' "$own")" = 0 ] || fail "the idle container's status"
pass "podman stop: the request in hand answered whole, status 0 after $took ms (the rest of its body took 1 s); idle workers $idle ms"
