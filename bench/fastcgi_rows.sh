# shellcheck shell=bash
# shellcheck disable=SC2154 # the settings named below come from scripts/bench
# The FastCGI rows of scripts/bench, sourced by it after the CGI rows; uses
# its settings ($top, $out, $bin, $orvak3, $db100, $samples, $seconds,
# $rounds, $lighttpd_bin, $do_profile) and helpers (log, die, count_rows,
# port_open, wrkstats, paired, verdict, row, fmt).
#
# One lighttpd serves, through mod_fastcgi, the same 100-row listing as:
#   - orvak3 persistent on SQLite and on PostgreSQL (bin-path, $fcgi_workers
#     processes), when the program answers FastCGI; "not available" otherwise;
#   - the same page in PHP (bench/list.php) under php-fpm, PDO SQLite;
#   - floor_odbc's page from a persistent bare C loop over ODBC
#     (bench/floor_odbc_fcgi.c: one connection, one prepared statement),
#     fetching a row at a time and in blocks of 100 rows;
#   - a FastCGI responder writing the listing's bytes as a fixed page (the
#     ceiling that lighttpd and the protocol set);
# and, through mod_cgi, orvak3 as CGI on SQLite and on PostgreSQL, the
# baseline of the persistent rows. PostgreSQL is a private server started
# here on a loopback port, in a folder removed at the end, with a password
# made for the run; psqlODBC with the documented settings.
#
# Every program's page is checked before timing; wrk then runs each program
# at each load of $fcgi_loads (connections) for $seconds, in $rounds rounds
# that rotate the order. Ratios are medians of per-round ratios.

fcgi_run=
fcgi_lighttpd_pid=
fcgi_php_pid=
fcgi_pg_bin=
fcgi_pg_dir=
fcgi_pg_as=()
declare -A fcgi_available fcgi_url fcgi_label fcgi_rss fcgi_bytes
# The program of the persistent rows: the build's orvak3 unless
# ORVAK3_FASTCGI names another build of it.
fcgi_orvak3=${ORVAK3_FASTCGI:-$orvak3}

fcgi_stop_lighttpd() {
    if [ -n "$fcgi_lighttpd_pid" ]; then
        kill "$fcgi_lighttpd_pid" 2>/dev/null || true
        wait "$fcgi_lighttpd_pid" 2>/dev/null || true
        fcgi_lighttpd_pid=
    fi
}

fcgi_cleanup() {
    fcgi_stop_lighttpd
    nginx_cleanup
    if [ -n "$fcgi_php_pid" ]; then
        kill "$fcgi_php_pid" 2>/dev/null || true
        wait "$fcgi_php_pid" 2>/dev/null || true
        fcgi_php_pid=
    fi
    if [ -n "$fcgi_pg_dir" ]; then
        "${fcgi_pg_as[@]}" "$fcgi_pg_bin/pg_ctl" -D "$fcgi_pg_dir/data" -m immediate -w stop \
            >/dev/null 2>&1 || true
        rm -rf "$fcgi_pg_dir"
        fcgi_pg_dir=
    fi
    # The run's password goes with its server.
    rm -f "$out/odbc-pg.ini" "$out"/odbc-pg-*.ini "$fcgi_run/pgpass-php"
}

# ---- PostgreSQL: a private server holding the same 100 customers ----

fcgi_pg_start() {
    local candidate version best=0 port attempt
    for candidate in /usr/lib/postgresql/*/bin; do
        version=${candidate#/usr/lib/postgresql/}
        version=${version%%/*}
        [ -x "$candidate/initdb" ] && [ -x "$candidate/pg_ctl" ] && [ "$version" -gt "$best" ] &&
            { best=$version; fcgi_pg_bin=$candidate; }
    done
    [ -n "$fcgi_pg_bin" ] || die "no PostgreSQL server (Debian package postgresql) found"
    local driver=
    for candidate in /usr/lib/*/odbc/psqlodbca.so /usr/lib/odbc/psqlodbca.so; do
        [ -e "$candidate" ] && { driver=$candidate; break; }
    done
    [ -n "$driver" ] || die "no psqlODBC driver (psqlodbca.so) found"

    fcgi_pg_dir=$(mktemp -d)
    fcgi_pg_as=()
    if [ "$(id -u)" = 0 ]; then
        # The server refuses to run as root.
        chown postgres: "$fcgi_pg_dir"
        fcgi_pg_as=(runuser -u postgres --)
    fi
    # A password of this run only, for the one account; kept in files that
    # only the bench's user reads.
    local password
    password=$(od -An -N18 -tx1 /dev/urandom | tr -d ' \n')
    (umask 077 && printf '%s\n' "$password" >"$fcgi_pg_dir/pwfile")
    [ "$(id -u)" = 0 ] && chown postgres: "$fcgi_pg_dir/pwfile"
    "${fcgi_pg_as[@]}" "$fcgi_pg_bin/initdb" -D "$fcgi_pg_dir/data" -U orvak \
        --pwfile="$fcgi_pg_dir/pwfile" --auth=scram-sha-256 --no-locale -E UTF8 --no-sync \
        >"$fcgi_run/initdb.log" 2>&1 || die "initdb failed; see $fcgi_run/initdb.log"
    rm -f "$fcgi_pg_dir/pwfile"
    for attempt in $(seq 1 10); do
        port=$((20000 + RANDOM % 40000))
        port_open "$port" && continue
        if "${fcgi_pg_as[@]}" "$fcgi_pg_bin/pg_ctl" -D "$fcgi_pg_dir/data" \
            -l "$fcgi_pg_dir/server.log" -w -t 60 \
            -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$fcgi_pg_dir -c fsync=off -c max_connections=300" \
            start >/dev/null 2>&1; then
            fcgi_pg_port=$port
            break
        fi
        [ "$attempt" = 10 ] && die "PostgreSQL did not start: $(tail -5 "$fcgi_pg_dir/server.log")"
    done
    (umask 077 && printf '127.0.0.1:%s:*:orvak:%s\n' "$fcgi_pg_port" "$password" \
        >"$fcgi_pg_dir/pgpass")
    fcgi_psql() {
        PGPASSFILE=$fcgi_pg_dir/pgpass PGOPTIONS='-c client_min_messages=warning' \
            "$fcgi_pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$fcgi_pg_port" \
            -U orvak "$@"
    }
    # orvak: the 100 customers of these rows; orvak1000: 1,000 for the
    # nginx rows.
    local db n
    for db in orvak orvak1000; do
        n=${db#orvak}
        fcgi_psql -d postgres -c "CREATE DATABASE $db" >/dev/null
        { cat "$top/data/customers.sql"
          echo 'DELETE FROM "Customers";'
          "$bin/gen_customers" "${n:-100}"
        } | fcgi_psql -d "$db" -f - >/dev/null || die "loading the customers into PostgreSQL failed"
        # In the order of the key, as SQLite returns them: the pages of
        # every program are the same bytes.
        fcgi_psql -d "$db" -c 'CLUSTER "Customers" USING "Customers_pkey"' \
            -c 'ANALYZE "Customers"' >/dev/null
    done
    # The same password for php-fpm's pool user, in a file of its own.
    cp "$fcgi_pg_dir/pgpass" "$fcgi_run/pgpass-php"
    [ "$(id -u)" = 0 ] && chown www-data: "$fcgi_run/pgpass-php"
    fcgi_pg_password=$password

    cat >>"$out/odbcinst.ini" <<EOF

[PostgreSQL]
Description=PostgreSQL ODBC driver
Driver=$driver
EOF
    # The documented psqlODBC settings (the first of the nginx rows').
    local settings
    read -r -a settings <<<"${nginx_pg_settings[0]#*|}"
    (umask 077 && fcgi_pg_ini orvak "${settings[@]}" >"$out/odbc-pg.ini")
}

# The odbc.ini text of the data source ORVAK on database $1 of the private
# server, with the psqlODBC settings that follow, one a word. Holds the
# run's password: write it where only the bench's user reads (umask 077).
fcgi_pg_ini() {
    local db=$1 setting
    shift
    printf '[ORVAK]\nDescription=Customers (benchmark, PostgreSQL)\nDriver=PostgreSQL\n'
    printf 'Servername=127.0.0.1\nPort=%s\nDatabase=%s\nUsername=orvak\nPassword=%s\n' \
        "$fcgi_pg_port" "$db" "$fcgi_pg_password"
    for setting in "$@"; do
        printf '%s\n' "$setting"
    done
}

# ---- php-fpm ----

fcgi_php_start() {
    local fpm='' candidate pool_user
    for candidate in /usr/sbin/php-fpm*; do
        [ -x "$candidate" ] && fpm=$candidate
    done
    [ -n "$fpm" ] || die "no php-fpm (Debian package php-fpm) found"
    if [ "$(id -u)" = 0 ]; then
        pool_user="user = www-data"
        runuser -u www-data -- test -r "$db100" ||
            die "www-data, php-fpm's pool user, cannot read $db100"
    else
        pool_user="; the pool runs as the user who started the bench"
    fi
    orvak_fill "$top/bench/php-fpm.conf.in" "$fcgi_run/php-fpm.conf" "ORVAK_RUN_DIR=$fcgi_run" \
        "ORVAK_FASTCGI_WORKERS=$fcgi_workers" "ORVAK_DATABASE=$db100" \
        "ORVAK_POOL_USER=$pool_user" "ORVAK_PGPASSFILE=$fcgi_run/pgpass-php"
    env -i PATH=/usr/bin:/bin "$fpm" -F -y "$fcgi_run/php-fpm.conf" &
    fcgi_php_pid=$!
    for _ in $(seq 1 50); do
        [ -S "$fcgi_run/php-fpm.sock" ] && return 0
        kill -0 "$fcgi_php_pid" 2>/dev/null || break
        sleep 0.1
    done
    die "php-fpm did not start; see $fcgi_run/php-fpm.log"
}

# ---- lighttpd ----

# Start lighttpd with the base configuration and the persistent rows named
# (fastcgi-worker.conf.in filled in for each). Returns 1 when it does
# not come up, which is how a bin-path program that is no FastCGI responder
# shows: it ends at once and lighttpd gives up.
fcgi_start_lighttpd() {
    local name conf=$fcgi_run/lighttpd.conf attempt
    for attempt in $(seq 1 10); do
        fcgi_port=$((20000 + RANDOM % 40000))
        port_open "$fcgi_port" || break
    done
    orvak_fill "$top/bench/fastcgi-lighttpd.conf.in" "$conf" "ORVAK_DOCUMENT_ROOT=$fcgi_run/www" \
        "ORVAK_PORT=$fcgi_port" "ORVAK_RUN_DIR=$fcgi_run" "ORVAK_FASTCGI_WORKERS=$fcgi_workers" \
        "ORVAK_FIXED_PROGRAM=$bin/fixed_page_fcgi" "ORVAK_FIXED_PAGE=$fcgi_run/fixed-page.txt" \
        "ORVAK_ODBCSYSINI=$out" "ORVAK_ODBCINI_PG=$out/odbc-pg.ini" "ORVAK_ODBCINI=$out/odbc-100.ini"
    for name in "$@"; do
        local ini=$out/odbc-100.ini program=$fcgi_orvak3 extra=''
        [ "$name" = orvak3_fcgi_pg ] && ini=$out/odbc-pg.ini
        case "$name" in floor_fcgi*) program=$bin/floor_odbc_fcgi ;; esac
        [ "$name" = floor_fcgi_block ] && extra=', "FLOOR_ROWSET" => "100"'
        orvak_fill "$top/bench/fastcgi-worker.conf.in" "$fcgi_run/row.conf" \
            "ORVAK_URL=/${fcgi_url[$name]}" "ORVAK_PROGRAM=$program" "ORVAK_RUN_DIR=$fcgi_run" \
            "ORVAK_ROW=$name" "ORVAK_FASTCGI_WORKERS=$fcgi_workers" "ORVAK_ODBCSYSINI=$out" \
            "ORVAK_ODBCINI=$ini" "ORVAK_EXTRA_ENV=$extra"
        cat "$fcgi_run/row.conf" >>"$conf"
    done
    rm -f "$fcgi_run/lighttpd-error.log"
    env -i PATH=/usr/bin:/bin "$lighttpd_bin" -D -f "$conf" 2>>"$fcgi_run/lighttpd-stderr.log" &
    fcgi_lighttpd_pid=$!
    for _ in $(seq 1 100); do
        if ! kill -0 "$fcgi_lighttpd_pid" 2>/dev/null; then
            wait "$fcgi_lighttpd_pid" 2>/dev/null || true
            fcgi_lighttpd_pid=
            return 1
        fi
        port_open "$fcgi_port" && return 0
        sleep 0.1
    done
    fcgi_stop_lighttpd
    return 1
}

# GET url; the response, header and body, CRs kept; bounded in time.
fcgi_get() {
    # shellcheck disable=SC2016 # expanded by the inner shell
    timeout 20 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" &&
        printf "GET /%s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" "$2" >&3 && cat <&3' _ \
        "$fcgi_port" "$1"
}

# The body of a response (HTTP or CGI) in file $1: the bytes after the
# header's blank line, exactly.
fcgi_body() {
    local header
    header=$(LC_ALL=C awk '{ n += length($0) + 1 } /^\r?$/ { print n; exit }' "$1")
    tail -c +$((${header:-0} + 1)) "$1"
}

# Check the page program $1 serves now: status 200, then the body byte for
# byte against the CGI run's (orvak3 rows, the fixed page) or the listing
# table against orvak3's (the PHP page). Returns 1 on the first difference.
fcgi_check() {
    local p=$1 resp=$fcgi_run/check-$1.txt
    fcgi_get "${fcgi_url[$p]}" >"$resp" 2>/dev/null || return 1
    case "$(head -n 1 "$resp")" in *" 200 "*) ;; *) return 1 ;; esac
    fcgi_body "$resp" >"$resp.body"
    fcgi_bytes[$p]=$(stat -c %s "$resp.body")
    [ "$(count_rows "$resp.body")" = 100 ] || return 1
    case "$p" in
        php_fpm | floor_fcgi*) cmp -s <(sed -n '/^<TR>$/,/^<\/TABLE>$/p' "$resp.body") \
                        <(sed -n '/^<TR>$/,/^<\/TABLE>$/p' "$fcgi_run/page-body.html") ;;
        *) cmp -s "$resp.body" "$fcgi_run/page-body.html" ;;
    esac
}

# The worker processes of program $1, one a line.
fcgi_worker_pids() {
    local pid exe
    case "$1" in
        php_fpm) ps -o pid= --ppid "$fcgi_php_pid" ;;
        fixed | floor_fcgi* | orvak3_fcgi*)
            exe=$fcgi_orvak3
            [ "$1" = fixed ] && exe=$bin/fixed_page_fcgi
            case "$1" in floor_fcgi*) exe=$bin/floor_odbc_fcgi ;; esac
            for pid in $(ps -o pid= --ppid "$fcgi_lighttpd_pid"); do
                [ "$(readlink -f "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$exe")" ] || continue
                case "$1" in
                    orvak3_fcgi) tr '\0' '\n' <"/proc/$pid/environ" | grep -qx "ODBCINI=$out/odbc-100.ini" ;;
                    orvak3_fcgi_pg) tr '\0' '\n' <"/proc/$pid/environ" | grep -qx "ODBCINI=$out/odbc-pg.ini" ;;
                    floor_fcgi) ! tr '\0' '\n' <"/proc/$pid/environ" | grep -q "^FLOOR_ROWSET=" ;;
                    floor_fcgi_block) tr '\0' '\n' <"/proc/$pid/environ" | grep -q "^FLOOR_ROWSET=" ;;
                esac && echo "$pid"
            done ;;
    esac
    return 0
}

# CPU time (clock ticks) used so far by program $1 and by the database
# server: "program server". A persistent program's is its workers' own; a
# CGI program's that of the children lighttpd has reaped (lighttpd's own
# not counted); the server's that of the postmaster, the backends it has
# reaped and the ones alive.
fcgi_ticks() { # own(0/1) children(0/1) pid...
    local own=$1 children=$2
    shift 2
    [ $# -gt 0 ] || { echo 0; return; }
    local pid
    for pid in "$@"; do
        # A backend or CGI process may end between the listing and the read.
        sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null || true
    done | awk -v o="$own" -v c="$children" '{ t += o * ($12 + $13) + c * ($14 + $15) } END { print t + 0 }'
}

fcgi_cpu() {
    local program server=0 postmaster
    case "$1" in
        orvak3_cgi*) program=$(fcgi_ticks 0 1 "$fcgi_lighttpd_pid") ;;
        *) # shellcheck disable=SC2046 # one pid a word
           program=$(fcgi_ticks 1 1 $(fcgi_worker_pids "$1")) ;;
    esac
    if [ -n "$fcgi_pg_dir" ] && postmaster=$(head -n 1 "$fcgi_pg_dir/data/postmaster.pid" 2>/dev/null); then
        # shellcheck disable=SC2046
        server=$(( $(fcgi_ticks 1 1 "$postmaster") + $(fcgi_ticks 1 0 $(ps -o pid= --ppid "$postmaster")) ))
    fi
    echo "$program $server"
}

# Resident peak (VmHWM, kB) of the largest worker of program $1.
fcgi_worker_rss() {
    local pid max=0 kb
    for pid in $(fcgi_worker_pids "$1"); do
        kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
        [ "${kb:-0}" -gt "$max" ] && max=$kb
    done
    echo "$max"
}

fcgi_measure() {
    fcgi_run=$out/fcgi
    rm -rf "$fcgi_run"
    mkdir -p "$fcgi_run/www/pg"
    trap 'fcgi_cleanup; stop_server' EXIT
    # A signal ends the script through its EXIT trap, so that no server of
    # this section outlives it.
    trap 'exit 1' INT TERM HUP PIPE

    fcgi_programs=(fixed php_fpm floor_fcgi floor_fcgi_block orvak3_fcgi orvak3_fcgi_pg orvak3_cgi orvak3_cgi_pg)
    fcgi_label=([fixed]="fixed-page FastCGI responder (ceiling)"
                [php_fpm]="PHP (php-fpm, PDO SQLite, OPcache)"
                [floor_fcgi]="floor ODBC persistent (bare C loop, SQLite)"
                [floor_fcgi_block]="floor ODBC persistent, block fetch of 100 rows"
                [orvak3_fcgi]="orvak3 persistent, SQLite"
                [orvak3_fcgi_pg]="orvak3 persistent, PostgreSQL"
                [orvak3_cgi]="orvak3 CGI, SQLite"
                [orvak3_cgi_pg]="orvak3 CGI, PostgreSQL")
    fcgi_url=([fixed]=fixed.fcgi [php_fpm]=list.php [floor_fcgi]=floor.fcgi
              [floor_fcgi_block]=floor-block.fcgi [orvak3_fcgi]=orvak3.fcgi
              [orvak3_fcgi_pg]=pg/orvak3.fcgi [orvak3_cgi]=orvak3.cgi [orvak3_cgi_pg]=pg/orvak3.cgi)
    ln -s "$orvak3" "$fcgi_run/www/orvak3.cgi"
    ln -s "$orvak3" "$fcgi_run/www/pg/orvak3.cgi"
    ln -s "$top/bench/list.php" "$fcgi_run/www/list.php"

    # The page every program must serve: the CGI run's listing of the 100
    # customers; its header and body are the fixed responder's page.
    env -i PATH=/usr/bin:/bin ODBCSYSINI="$out" ODBCINI="$out/odbc-100.ini" \
        GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET QUERY_STRING= \
        "$orvak3" >"$fcgi_run/fixed-page.txt" || die "orvak3 failed as CGI"
    fcgi_body "$fcgi_run/fixed-page.txt" >"$fcgi_run/page-body.html"
    [ "$(count_rows "$fcgi_run/page-body.html")" = 100 ] ||
        die "orvak3 did not list the 100 customers; see $fcgi_run/fixed-page.txt"

    log "FastCGI rows: starting PostgreSQL, php-fpm"
    fcgi_pg_start
    fcgi_php_start

    [ "$nginx_only" = 1 ] || fcgi_lighttpd_rows
    # The persistent rows under nginx, with this section's servers.
    nginx_measure
    fcgi_cleanup
    trap - INT TERM HUP PIPE
    trap stop_server EXIT
}

# The rows through lighttpd: which persistent programs run, their rounds,
# the checks after the load and the optional profile.
fcgi_lighttpd_rows() {
    # Which persistent rows can run: the program answers FastCGI when
    # lighttpd can keep it as a bin-path worker and it serves the listing.
    local p probe=()
    for p in orvak3_fcgi orvak3_fcgi_pg; do
        fcgi_available[$p]=0
        if fcgi_start_lighttpd "$p"; then
            fcgi_check "$p" && { fcgi_available[$p]=1; probe+=("$p"); }
            fcgi_stop_lighttpd
        fi
        [ "${fcgi_available[$p]}" = 1 ] || log "note: ${fcgi_label[$p]}: not available" \
            "(orvak3 does not serve the listing as a FastCGI responder)"
    done
    fcgi_start_lighttpd floor_fcgi floor_fcgi_block "${probe[@]}" || die "lighttpd did not start; see $fcgi_run/lighttpd-error.log"
    log "FastCGI rows: lighttpd on 127.0.0.1:$fcgi_port, $fcgi_workers workers per program"
    local timed=()
    for p in "${fcgi_programs[@]}"; do
        case "$p" in orvak3_fcgi*) [ "${fcgi_available[$p]}" = 1 ] || continue ;; esac
        fcgi_check "$p" || die "${fcgi_label[$p]} served a wrong page; see $fcgi_run/check-$p.txt"
        timed+=("$p")
    done

    local r i c n=${#timed[@]} threads_c cpu_before cpu_after db_before db_after
    log "FastCGI rows: wrk at ${fcgi_loads[*]} connections, ${seconds}s per program, $rounds rounds"
    for ((r = 0; r < rounds; r++)); do
        for c in "${fcgi_loads[@]}"; do
            threads_c=$((c < fcgi_threads ? c : fcgi_threads))
            for ((i = 0; i < n; i++)); do
                p=${timed[$(((i + r) % n))]}
                read -r cpu_before db_before < <(fcgi_cpu "$p")
                wrk -t"$threads_c" -c"$c" -d"${seconds}s" --timeout 10s \
                    -s "$top/bench/wrk-bytes.lua" "http://127.0.0.1:$fcgi_port/${fcgi_url[$p]}" \
                    >"$fcgi_run/wrk.out"
                read -r cpu_after db_after < <(fcgi_cpu "$p")
                awk -v cpu=$((cpu_after - cpu_before)) -v db=$((db_after - db_before)) \
                    '$1 == "WRK" { print $2, $3, $4, $5, $6, $7, $8, cpu, db }' \
                    "$fcgi_run/wrk.out" >>"$samples/fcgi-$p-c$c"
            done
        done
    done
    for p in "${timed[@]}"; do
        fcgi_rss[$p]=$(fcgi_worker_rss "$p")
        for c in "${fcgi_loads[@]}"; do
            # Every response whole, on average: the bytes read per response
            # completed at least the page, at most the page with a header
            # and chunk framing and the share of the responses that wrk's
            # end cut.
            awk -v c="$c" -v page="${fcgi_bytes[$p]}" '
                { if ($7 / $1 < page || $7 / $1 > (page + 1024) * (1 + c / $1)) bad = 1 }
                END { exit bad }' "$samples/fcgi-$p-c$c" ||
                die "${fcgi_label[$p]}: responses of an unexpected size at $c connections"
            # The page again after the load: nothing carried over.
            fcgi_check "$p" || die "${fcgi_label[$p]} served a wrong page after the load"
        done
    done
    [ "$do_profile" = 1 ] && fcgi_profile
    fcgi_stop_lighttpd
}

# perf over two of the persistent orvak3 workers while wrk loads them all,
# with DWARF call graphs (the libraries have no frame pointers) so that the
# summaries can give the time spent under each function as well as in it.
fcgi_profile() {
    local p pids c=${fcgi_loads[0]}
    for p in orvak3_fcgi orvak3_fcgi_pg; do
        [ "${fcgi_available[$p]}" = 1 ] || continue
        pids=$(fcgi_worker_pids "$p" | awk 'NR <= 2' | paste -sd, -)
        [ -n "$pids" ] || continue
        log "profiling ${fcgi_label[$p]} (workers $pids) with perf at $c connections"
        perf record -q -F 999 --call-graph dwarf,16384 -p "$pids" -o "$out/perf-$p.data" \
            -- sleep "$seconds" >/dev/null 2>&1 &
        local perf_pid=$!
        wrk -t"$((c < fcgi_threads ? c : fcgi_threads))" -c"$c" -d"${seconds}s" \
            "http://127.0.0.1:$fcgi_port/${fcgi_url[$p]}" >/dev/null
        wait "$perf_pid" || true
        perf report -i "$out/perf-$p.data" --no-children --sort dso,sym --stdio 2>/dev/null |
            awk '/^ +[0-9.]+%/ && n++ < 40' >"$out/profile-$p.txt"
        perf report -i "$out/perf-$p.data" --no-children --sort dso --stdio 2>/dev/null |
            awk '/^ +[0-9.]+%/ && n++ < 15' >"$out/profile-$p-dso.txt"
        # Under each function (children included), user space only.
        perf report -i "$out/perf-$p.data" --children --sort sym -g none --stdio 2>/dev/null |
            awk '/^ +[0-9.]+%/ && !/\[k\]/ && !/ 0x[0-9a-f]+$/ && n++ < 60' \
                >"$out/profile-$p-inclusive.txt"
        log "profile: $out/profile-$p.txt, $out/profile-$p-dso.txt, $out/profile-$p-inclusive.txt"
    done
}

# Median over the rounds in sample file $1 of CPU milliseconds per request
# of field $2 (8: the program, 9: the database server).
fcgi_cpu_ms() {
    awk -v f="$2" -v hz="$(getconf CLK_TCK)" '{ print $f * 1000 / hz / $1 }' "$1" | sort -g |
        awk '{ r[NR] = $1 } END { printf "%.2f", (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }'
}

# The table rows, after the CGI rows.
fcgi_rows() {
    local c p rps p50 errs lab ratio target vs_php vs_ceiling vs_cgi vs_floor db
    for c in "${fcgi_loads[@]}"; do
        for p in "${fcgi_programs[@]}"; do
            lab="${fcgi_label[$p]}"
            case "$p" in fixed | php_fpm | floor_fcgi* | orvak3_fcgi*) lab="$lab, $fcgi_workers workers" ;; esac
            if [ ! -s "$samples/fcgi-$p-c$c" ]; then
                row "FastCGI listing, $c conns" "$lab" 100 "not available" "-" "-" "-" "-" "-" \
                    "-" "-" "-" "$(fcgi_targets_missing "$p")"
                continue
            fi
            read -r rps p50 errs < <(wrkstats "$samples/fcgi-$p-c$c")
            [ "$errs" = 0 ] || die "wrk saw $errs errors for ${fcgi_label[$p]} at $c connections"
            ratio="-"
            target="-"
            vs_ceiling=$(paired "$samples/fcgi-$p-c$c" "$samples/fcgi-fixed-c$c" rps)
            case "$p" in
                orvak3_fcgi)
                    vs_php=$(paired "$samples/fcgi-$p-c$c" "$samples/fcgi-php_fpm-c$c" rps)
                    vs_floor=$(paired "$samples/fcgi-$p-c$c" "$samples/fcgi-floor_fcgi-c$c" rps)
                    ratio="$vs_php x php-fpm; $vs_ceiling x ceiling; $vs_floor x floor"
                    target="$(verdict "$vs_php" ">=" 1.3); $(verdict "$vs_ceiling" ">=" 0.8)" ;;
                orvak3_fcgi_pg)
                    vs_cgi=$(paired "$samples/fcgi-$p-c$c" "$samples/fcgi-orvak3_cgi_pg-c$c" rps)
                    ratio="$vs_cgi x CGI on PostgreSQL; $vs_ceiling x ceiling"
                    target=$(verdict "$vs_cgi" ">=" 10) ;;
                php_fpm | floor_fcgi* | orvak3_cgi | orvak3_cgi_pg) ratio="$vs_ceiling x ceiling" ;;
            esac
            case "$p" in
                *_pg) db=$(fcgi_cpu_ms "$samples/fcgi-$p-c$c" 9)
                      ratio="$ratio; PostgreSQL server $db CPU ms/req" ;;
            esac
            local rss="-"
            [ -n "${fcgi_rss[$p]:-}" ] && [ "${fcgi_rss[$p]}" != 0 ] &&
                rss=$(awk -v r="${fcgi_rss[$p]}" 'BEGIN { printf "%.1f", r / 1024 }')
            row "FastCGI listing, $c conns" "$lab" 100 "$(fmt "$rps" %.0f)" \
                "$(awk -v v="$p50" 'BEGIN { printf "%.2f", v / 1000 }')" \
                "$(fcgi_cpu_ms "$samples/fcgi-$p-c$c" 8)" "-" "-" "-" \
                "$rss" "${fcgi_bytes[$p]:--}" "$ratio" "$target"
        done
    done
}

fcgi_targets_missing() {
    case "$1" in
        orvak3_fcgi) echo ">= 1.3 x php-fpm not available; >= 0.8 x ceiling not available" ;;
        orvak3_fcgi_pg) echo ">= 10 x CGI on PostgreSQL not available" ;;
        *) echo "-" ;;
    esac
}

# A line for results.md on how the FastCGI rows were measured.
fcgi_note() {
    echo "FastCGI rows: one lighttpd (mod_fastcgi, mod_cgi for the CGI rows), wrk at" \
         "${fcgi_loads[*]} connections ($fcgi_threads threads at most), ${seconds}s per program" \
         "in each of $rounds rounds, order rotated; $fcgi_workers workers for each persistent" \
         "program (bin-path processes, php-fpm static pool); PostgreSQL a private server on" \
         "loopback through psqlODBC (${nginx_pg_settings[0]#*|}). CPU ms/req is the" \
         "program's own under load (workers, or the CGI processes lighttpd reaped), median of" \
         "the rounds; the PostgreSQL server's is given beside it. Peak RSS is the largest" \
         "worker's. A persistent row not available means orvak3 did not serve the listing as" \
         "a FastCGI responder."
}
