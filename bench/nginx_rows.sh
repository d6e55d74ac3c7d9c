# shellcheck shell=bash
# shellcheck disable=SC2154 # the settings named below come from scripts/bench and fastcgi_rows.sh
# The persistent rows under nginx, sourced by scripts/bench and run by
# fcgi_measure while its PostgreSQL server and php-fpm are up; uses their
# settings ($top, $out, $bin, $data, $samples, $seconds, $rounds,
# $fcgi_workers, $fcgi_run, $fcgi_php_pid, $fcgi_pg_dir, $fcgi_pg_port,
# $nginx_procs, $nginx_conns, $fcgi_threads) and helpers (log, die,
# count_rows, port_open, fcgi_body, fcgi_pg_ini, paired, verdict, fmt).
#
# nginx with several worker processes passes each program's URL to its own
# unix socket, so that the front end is not what limits a program: at 100
# and at 1,000 customers,
#   - orvak3 persistent on SQLite and on PostgreSQL (spawn-fcgi workers);
#   - the PHP page (bench/list.php) under php-fpm: PDO SQLite reading the
#     same 15 columns, PDO SQLite reading only the 4 shown ones, and a
#     persistent PDO pgsql connection reading the 15 columns;
#   - a persistent C program on the SQLite C API writing orvak3's page byte
#     for byte (bench/capi_fcgi.c, the floor below ODBC), and the bare ODBC
#     loop (bench/floor_odbc_fcgi.c) over the driver orvak3 uses;
#   - a responder writing the page as a fixed text (the front end's ceiling);
#   - for measuring a lever, further programs from BENCH_NGINX_EXTRA, one a
#     line: "id|label|program|VAR=value VAR=value", where @N@ stands for the
#     number of customers, @OUT@ for the bench's output folder and @BIN@ for
#     its programs' folder (for example another build of orvak3 with
#     ODBCSYSINI=@OUT@ ODBCINI=@OUT@/odbc-@N@.ini); each is given as a ratio
#     to orvak3 in the same rounds.
# The first figure is CPU per request: the workers' CPU time (from
# /proc/PID/task/*/schedstat) over the requests served, median of the
# rounds; the PostgreSQL server's is given beside it. Requests per second
# come second. Ratios are medians of per-round ratios.

nginx_run=
nginx_pid=
# psqlODBC settings of the orvak3 PostgreSQL rows: the documented first (the
# row the targets are checked on), then the others measured beside it, as
# "id|settings" (one setting a word).
nginx_pg_settings=("declare1000|UseDeclareFetch=1 Fetch=1000"
                   "declare100|UseDeclareFetch=1 Fetch=100"
                   "whole|UseDeclareFetch=0"
                   "wholeplain|UseDeclareFetch=0 UseServerSidePrepare=0")
nginx_port=
nginx_sizes=(100 1000)
declare -A nginx_label nginx_pidfile nginx_bytes nginx_rss
# What each program is, in the order of a round: program, then its
# environment (one VAR=value a word). "php" programs are served by php-fpm
# with the variables as FastCGI parameters.
declare -A nginx_exec nginx_env
nginx_programs=()

nginx_define() { # id label program env...
    local id=$1
    nginx_label[$id]=$2
    nginx_exec[$id]=$3
    shift 3
    nginx_env[$id]="$*"
    nginx_programs+=("$id")
}

nginx_define_all() {
    local n
    nginx_programs=()
    for n in "${nginx_sizes[@]}"; do
        nginx_define "fixed-$n" "fixed-page responder (front-end ceiling)" "$bin/fixed_page_fcgi" \
            "FIXED_PAGE=$nginx_run/fixed-page-$n.txt"
        nginx_define "capi-$n" "C program on the SQLite C API (floor)" "$bin/capi_fcgi" \
            "ORVAK_BENCH_DB=$data/customers-$n.db"
        nginx_define "floor-$n" "bare ODBC loop (SQLite driver)" "$bin/floor_odbc_fcgi" \
            "ODBCSYSINI=$out" "ODBCINI=$out/odbc-$n.ini"
        nginx_define "orvak3-$n" "orvak3 persistent, SQLite" "$fcgi_orvak3" \
            "ODBCSYSINI=$out" "ODBCINI=$out/odbc-$n.ini"
        nginx_define "php-$n" "php-fpm, PDO SQLite, 15 columns" php \
            "ORVAK_BENCH_DB=$data/customers-$n.db"
        nginx_define "php4-$n" "php-fpm, PDO SQLite, 4 shown columns" php \
            "ORVAK_BENCH_DB=$data/customers-$n.db" "ORVAK_BENCH_COLUMNS=shown"
        local setting first=1 sid settings
        for setting in "${nginx_pg_settings[@]}"; do
            sid=${setting%%|*} settings=${setting#*|}
            if [ "$first" = 1 ]; then
                nginx_define "orvak3_pg-$n" "orvak3 persistent, PostgreSQL ($settings)" \
                    "$fcgi_orvak3" "ODBCSYSINI=$out" "ODBCINI=$out/odbc-pg-$n-$sid.ini"
                first=0
            else
                nginx_define "orvak3_pgs_$sid-$n" "orvak3 persistent, PostgreSQL ($settings)" \
                    "$fcgi_orvak3" "ODBCSYSINI=$out" "ODBCINI=$out/odbc-pg-$n-$sid.ini"
            fi
        done
        nginx_define "php_pg-$n" "php-fpm, persistent PDO pgsql, 15 columns" php \
            "ORVAK_BENCH_PDO=pgsql:host=127.0.0.1;port=$fcgi_pg_port;dbname=$(nginx_pg_db "$n");user=orvak"
        local line id label program vars
        while IFS='|' read -r id label program vars; do
            [ -n "$id" ] || continue
            case "$id" in *[!a-z0-9_]*) die "BENCH_NGINX_EXTRA: ids are lower-case letters, digits and _" ;; esac
            line=$(nginx_fill "$n" "$vars")
            # shellcheck disable=SC2086 # one VAR=value a word
            nginx_define "x_$id-$n" "$label" "$(nginx_fill "$n" "$program")" $line
        done <<<"${BENCH_NGINX_EXTRA:-}"
    done
}

nginx_fill() { # n text: the text with @N@, @OUT@ and @BIN@ filled in
    local text=${2//@N@/$1}
    text=${text//@OUT@/$out}
    printf '%s\n' "${text//@BIN@/$bin}"
}

nginx_pg_db() { [ "$1" = 100 ] && echo orvak || echo "orvak$1"; }

# ---- the workers ----

# spawn-fcgi binds the program's socket and starts $fcgi_workers processes
# on it, with exactly the program's environment; their pids go to a file.
nginx_pool_start() {
    local id=$1 vars
    read -r -a vars <<<"${nginx_env[$id]}"
    nginx_pidfile[$id]=$nginx_run/$id.pid
    env -i PATH=/usr/bin:/bin "${vars[@]}" spawn-fcgi -s "$nginx_run/$id.sock" -M 0600 \
        -F "$fcgi_workers" -P "${nginx_pidfile[$id]}" -- "${nginx_exec[$id]}" \
        >>"$nginx_run/spawn-fcgi.log" 2>&1 || die "spawn-fcgi could not start $id"
}

# The worker processes of program $1, one a line.
nginx_worker_pids() {
    case "${nginx_exec[$1]}" in
        php) ps -o pid= --ppid "$fcgi_php_pid" ;;
        *) cat "${nginx_pidfile[$1]}" 2>/dev/null ;;
    esac
    return 0
}

# Nanoseconds on a CPU of the processes named (every thread), so far.
nginx_cpu_ns() {
    local pid
    for pid in "$@"; do
        # A process may end between the listing and the read.
        cat /proc/"$pid"/task/*/schedstat 2>/dev/null || true
    done | awk '{ t += $1 } END { printf "%d\n", t }'
}

# "program server": the CPU nanoseconds of program $1's workers and of the
# PostgreSQL server (postmaster and its processes alive).
nginx_cpu() {
    local program server=0 postmaster
    # shellcheck disable=SC2046 # one pid a word
    program=$(nginx_cpu_ns $(nginx_worker_pids "$1"))
    if [ -n "$fcgi_pg_dir" ] && postmaster=$(head -n 1 "$fcgi_pg_dir/data/postmaster.pid" 2>/dev/null); then
        # shellcheck disable=SC2046
        server=$(nginx_cpu_ns "$postmaster" $(ps -o pid= --ppid "$postmaster"))
    fi
    echo "$program $server"
}

nginx_worker_rss() {
    local pid max=0 kb
    for pid in $(nginx_worker_pids "$1"); do
        kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
        [ "${kb:-0}" -gt "$max" ] && max=$kb
    done
    echo "$max"
}

# ---- nginx ----

nginx_locations() {
    local id var
    for id in "${nginx_programs[@]}"; do
        echo "location = /$id {"
        echo "    include $top/bench/nginx-params.conf;"
        if [ "${nginx_exec[$id]}" = php ]; then
            echo "    fastcgi_param SCRIPT_FILENAME $top/bench/list.php;"
            for var in ${nginx_env[$id]}; do
                echo "    fastcgi_param ${var%%=*} \"${var#*=}\";"
            done
            echo "    fastcgi_pass unix:$fcgi_run/php-fpm.sock;"
        else
            echo "    fastcgi_pass unix:$nginx_run/$id.sock;"
        fi
        echo "}"
    done
}

nginx_start() {
    local user=''
    [ "$(id -u)" = 0 ] && user='user root;'
    mkdir -p "$nginx_run/tmp"
    nginx_locations >"$nginx_run/locations.conf"
    for _ in $(seq 1 10); do
        nginx_port=$((20000 + RANDOM % 40000))
        port_open "$nginx_port" && continue
        orvak_fill "$top/bench/nginx.conf.in" "$nginx_run/nginx.conf" "ORVAK_RUN_DIR=$nginx_run" \
            "ORVAK_PORT=$nginx_port" "ORVAK_PROCESSES=$nginx_procs" "ORVAK_USER_LINE=$user"
        env -i PATH=/usr/bin:/bin "$nginx_bin" -p "$nginx_run" -c "$nginx_run/nginx.conf" \
            -g 'daemon off;' 2>>"$nginx_run/nginx-stderr.log" &
        nginx_pid=$!
        for _ in $(seq 1 50); do
            kill -0 "$nginx_pid" 2>/dev/null || break
            port_open "$nginx_port" && return 0
            sleep 0.1
        done
        nginx_stop
    done
    die "nginx did not start; see $nginx_run/nginx-error.log"
}

nginx_stop() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=
    fi
}

# Stop nginx and every worker started here (spawn-fcgi's children are
# reparented, so they are asked to end and waited for by pid).
nginx_cleanup() {
    nginx_stop
    local id pids=() pid
    for id in "${!nginx_pidfile[@]}"; do
        [ -f "${nginx_pidfile[$id]}" ] || continue
        mapfile -t -O "${#pids[@]}" pids <"${nginx_pidfile[$id]}"
        rm -f "${nginx_pidfile[$id]}"
    done
    [ "${#pids[@]}" -gt 0 ] || return 0
    kill "${pids[@]}" 2>/dev/null || true
    local alive
    for _ in $(seq 1 50); do
        alive=0
        for pid in "${pids[@]}"; do
            kill -0 "$pid" 2>/dev/null && alive=1
        done
        [ "$alive" = 1 ] || return 0
        sleep 0.1
    done
    kill -KILL "${pids[@]}" 2>/dev/null || true
}

# GET /$1: the whole response, CRs kept; bounded in time.
nginx_get() {
    # shellcheck disable=SC2016 # expanded by the inner shell
    timeout 20 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" &&
        printf "GET /%s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" "$2" >&3 && cat <&3' _ \
        "$nginx_port" "$1"
}

# Check the page program $1 serves: status 200, then the body byte for byte
# against orvak3's CGI page of as many customers (orvak3, the C API program,
# the fixed page, further builds of orvak3), or the listing table against
# it (PHP, the bare loop and further programs whose id starts with "floor",
# whose frame and footer are their own).
nginx_check() {
    local id=$1 n=${1##*-} resp=$nginx_run/check-$1.txt
    nginx_get "$id" >"$resp" 2>/dev/null || return 1
    case "$(head -n 1 "$resp")" in *" 200 "*) ;; *) return 1 ;; esac
    fcgi_body "$resp" >"$resp.body"
    nginx_bytes[$id]=$(stat -c %s "$resp.body")
    [ "$(count_rows "$resp.body")" = "$n" ] || return 1
    case "$id" in
        php* | floor-* | x_floor*) cmp -s <(sed -n '/^<TR>$/,/^<\/TABLE>$/p' "$resp.body") \
                              <(sed -n '/^<TR>$/,/^<\/TABLE>$/p' "$nginx_run/page-body-$n.html") ;;
        *) cmp -s "$resp.body" "$nginx_run/page-body-$n.html" ;;
    esac
}

nginx_measure() {
    nginx_bin=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}
    [ -x "$nginx_bin" ] || die "no nginx; set NGINX to its path"
    nginx_run=$out/nginx
    rm -rf "$nginx_run"
    mkdir -p "$nginx_run"
    local n id
    for n in "${nginx_sizes[@]}"; do
        # The page every program serves: the CGI run's listing; with its
        # header, the fixed responder's page.
        env -i PATH=/usr/bin:/bin ODBCSYSINI="$out" ODBCINI="$out/odbc-$n.ini" \
            GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET QUERY_STRING= \
            "$orvak3" >"$nginx_run/fixed-page-$n.txt" || die "orvak3 failed as CGI"
        fcgi_body "$nginx_run/fixed-page-$n.txt" >"$nginx_run/page-body-$n.html"
        [ "$(count_rows "$nginx_run/page-body-$n.html")" = "$n" ] ||
            die "orvak3 did not list the $n customers; see $nginx_run/fixed-page-$n.txt"
        local setting settings
        for setting in "${nginx_pg_settings[@]}"; do
            read -r -a settings <<<"${setting#*|}"
            (umask 077 && fcgi_pg_ini "$(nginx_pg_db "$n")" "${settings[@]}" \
                >"$out/odbc-pg-$n-${setting%%|*}.ini")
        done
    done
    nginx_define_all
    for id in "${nginx_programs[@]}"; do
        [ "${nginx_exec[$id]}" = php ] || nginx_pool_start "$id"
    done
    nginx_start
    log "nginx rows: nginx on 127.0.0.1:$nginx_port ($nginx_procs worker processes)," \
        "$fcgi_workers workers per program"
    for id in "${nginx_programs[@]}"; do
        nginx_check "$id" || die "${nginx_label[$id]}: a wrong page; see $nginx_run/check-$id.txt"
    done

    local r i c=$nginx_conns threads_c=$((nginx_conns < fcgi_threads ? nginx_conns : fcgi_threads))
    local count=${#nginx_programs[@]} cpu_before cpu_after db_before db_after
    log "nginx rows: wrk at $c connections, ${seconds}s per program, $rounds rounds"
    for ((r = 0; r < rounds; r++)); do
        for ((i = 0; i < count; i++)); do
            id=${nginx_programs[$(((i + r) % count))]}
            read -r cpu_before db_before < <(nginx_cpu "$id")
            wrk -t"$threads_c" -c"$c" -d"${seconds}s" --timeout 10s \
                -s "$top/bench/wrk-bytes.lua" "http://127.0.0.1:$nginx_port/$id" >"$nginx_run/wrk.out"
            read -r cpu_after db_after < <(nginx_cpu "$id")
            awk -v cpu=$((cpu_after - cpu_before)) -v db=$((db_after - db_before)) \
                '$1 == "WRK" { print $2, $3, $4, $5, $6, $7, $8, cpu, db }' \
                "$nginx_run/wrk.out" >>"$samples/nginx-$id"
        done
    done
    for id in "${nginx_programs[@]}"; do
        nginx_rss[$id]=$(nginx_worker_rss "$id")
        awk -v c="$c" -v page="${nginx_bytes[$id]}" '
            { if ($7 / $1 < page || $7 / $1 > (page + 1024) * (1 + c / $1)) bad = 1 }
            END { exit bad }' "$samples/nginx-$id" ||
            die "${nginx_label[$id]}: responses of an unexpected size"
        nginx_check "$id" || die "${nginx_label[$id]}: a wrong page after the load"
    done
    nginx_cleanup
}

# Median over the rounds in sample file $1 of CPU milliseconds per request
# of field $2 (8: the program, 9: the database server).
nginx_cpu_ms() {
    awk -v f="$2" '{ print $f / 1e6 / $1 }' "$1" | sort -g |
        awk '{ r[NR] = $1 } END { printf "%.3f", (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }'
}

# The table of these rows, in a file of its own (tab-separated).
nginx_rows() {
    local tsv=$1 n id rps p50 errs ratio target rss vs
    nrow() { local IFS=$'\t'; echo "$*" >>"$tsv"; }
    nrow "Rows" "Program" "CPU ms/req" "Req/s" "p50 ms" "Peak RSS MB" "Bytes" "Ratio" "Target"
    for n in "${nginx_sizes[@]}"; do
        for id in "${nginx_programs[@]}"; do
            [ "${id##*-}" = "$n" ] || continue
            read -r rps p50 errs < <(wrkstats "$samples/nginx-$id")
            [ "$errs" = 0 ] || die "wrk saw $errs errors for ${nginx_label[$id]}"
            ratio="-"
            target="-"
            cpu_vs() { paired "$samples/nginx-$id" "$samples/nginx-$1-$n" cpu; }
            case "$id" in
                orvak3-*)
                    local php php4 capi floor
                    php=$(cpu_vs php) php4=$(cpu_vs php4) capi=$(cpu_vs capi) floor=$(cpu_vs floor)
                    ratio="CPU $php x php-fpm 15 columns; $php4 x php-fpm 4 columns; $capi x C API; $floor x bare ODBC loop"
                    target="$(verdict "$php" "<=" 0.769) (1/1.3); $(verdict "$php4" "<=" 1); $(verdict "$capi" "<=" 1.5)" ;;
                orvak3_pgs_*)
                    ratio="CPU $(cpu_vs php_pg) x php-fpm pgsql; $(cpu_vs orvak3_pg) x the first PostgreSQL row; PostgreSQL server $(nginx_cpu_ms "$samples/nginx-$id" 9) CPU ms/req" ;;
                orvak3_pg-*)
                    vs=$(cpu_vs php_pg)
                    ratio="CPU $vs x php-fpm pgsql; with the server's $(paired "$samples/nginx-$id" "$samples/nginx-php_pg-$n" cpu_db) x; PostgreSQL server $(nginx_cpu_ms "$samples/nginx-$id" 9) CPU ms/req"
                    target="$(verdict "$vs" "<=" 0.769) (1/1.3)" ;;
                php_pg-*)
                    ratio="PostgreSQL server $(nginx_cpu_ms "$samples/nginx-$id" 9) CPU ms/req" ;;
                x_*)
                    ratio="CPU $(cpu_vs orvak3) x orvak3" ;;
            esac
            rss="-"
            [ -n "${nginx_rss[$id]:-}" ] && [ "${nginx_rss[$id]}" != 0 ] &&
                rss=$(awk -v r="${nginx_rss[$id]}" 'BEGIN { printf "%.1f", r / 1024 }')
            nrow "$n" "${nginx_label[$id]}" "$(nginx_cpu_ms "$samples/nginx-$id" 8)" \
                "$(fmt "$rps" %.0f)" "$(awk -v v="$p50" 'BEGIN { printf "%.2f", v / 1000 }')" \
                "$rss" "${nginx_bytes[$id]:--}" "$ratio" "$target"
        done
    done
}

nginx_note() {
    echo "Persistent rows under nginx: $nginx_procs worker processes in front, every program's" \
         "URL passed to its own unix socket; $fcgi_workers workers per program (spawn-fcgi," \
         "php-fpm's static pool); wrk at $nginx_conns connections, ${seconds}s per program in" \
         "each of $rounds rounds, order rotated. CPU ms/req is the workers' CPU time" \
         "(/proc/PID/task/*/schedstat) over the requests served, median of the rounds; ratios" \
         "are medians of per-round ratios. PostgreSQL through psqlODBC with the settings" \
         "given (the first row's are the documented) and PDO pgsql (persistent), the server's" \
         "CPU beside." \
         "Peak RSS is the largest worker's."
}
