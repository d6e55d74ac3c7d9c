# shellcheck shell=bash disable=SC2154 # the bench's variables, listed below
# Scale rows on server data sources, sourced by scripts/bench after its
# SQLite scale rows: the default listing of 1,000, 100,000 and 1,000,000
# customers from a PostgreSQL server (psqlODBC with the documented settings,
# the first of nginx_pg_settings) and a MariaDB server (its ODBC connector,
# FORWARDONLY=1, NO_CACHE=1), each written through -I<file> -O<file>, against
# the bare ODBC loop on the same source: wall time, time per row, peak RSS,
# bytes written. The other psqlODBC settings of nginx_pg_settings are given
# at 1,000 and 1,000,000 rows: what each costs in memory.
#
# Both servers are the bench's own: new data folders in a temporary folder,
# listening on free ports of 127.0.0.1 only, run as the unprivileged postgres
# and mysql users when the bench runs as root, loaded from data/customers.sql
# and the generated customers, and stopped and removed at the end. A server
# whose programs are missing is installed like the bench's other packages;
# BENCH_SERVERS=0 leaves these rows out.
#
# Uses from scripts/bench: top, out, bin, orvak3, runstat, empty_query,
# samples, scale_runs, log, die, count_rows, runstats, paired, ratio,
# verdict, group, row.

scale_servers_main() {
    [ "${BENCH_SERVERS:-1}" = 1 ] || { log "servers: left out (BENCH_SERVERS=0)"; return 0; }

    local packages=(postgresql odbc-postgresql mariadb-server odbc-mariadb) missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        [ "$(id -u)" = 0 ] ||
            die "these Debian packages are missing; install them with: sudo apt-get install -y ${missing[*]}"
        log "installing ${missing[*]}"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${missing[@]}" >/dev/null
    fi

    local pg_bin psql_driver maria_driver
    pg_bin=$(find /usr/lib/postgresql -maxdepth 3 -name initdb -path '*/bin/*' 2>/dev/null |
        sort -V | tail -n 1)
    pg_bin=${pg_bin%/initdb}
    [ -n "$pg_bin" ] || die "no PostgreSQL server programs under /usr/lib/postgresql"
    psql_driver=$(scale_servers_driver psqlodbca.so)
    maria_driver=$(scale_servers_driver libmaodbc.so)
    [ -n "$psql_driver" ] || die "no psqlODBC driver (psqlodbca.so) found"
    [ -n "$maria_driver" ] || die "no MariaDB ODBC connector (libmaodbc.so) found"

    scale_servers_dir=$(mktemp -d)
    local dir=$scale_servers_dir as_pg=() maria_user=()
    if [ "$(id -u)" = 0 ]; then
        mkdir "$dir/pg" "$dir/maria"
        chown postgres: "$dir/pg"
        chown mysql: "$dir/maria"
        chmod 755 "$dir"
        as_pg=(runuser -u postgres --)
        maria_user=(--user=mysql)
    else
        mkdir "$dir/pg" "$dir/maria"
    fi
    local pg_port maria_port
    pg_port=$(scale_servers_port)
    maria_port=$(scale_servers_port)

    log "servers: starting PostgreSQL on 127.0.0.1:$pg_port and MariaDB on 127.0.0.1:$maria_port"
    "${as_pg[@]}" "$pg_bin/initdb" -D "$dir/pg/data" -U orvak --auth=trust --no-locale -E UTF8 \
        --no-sync >/dev/null || die "initdb failed"
    "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$dir/pg/data" -l "$dir/pg/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -c port=$pg_port -c unix_socket_directories=$dir/pg -c fsync=off -c synchronous_commit=off" \
        start >/dev/null || die "PostgreSQL did not start; see $dir/pg/server.log"
    scale_servers_pg_ctl=("${as_pg[@]}" "$pg_bin/pg_ctl" -D "$dir/pg/data")

    mariadb-install-db --no-defaults --basedir=/usr --datadir="$dir/maria/data" \
        --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
        "${maria_user[@]}" >"$dir/maria/install.log" 2>&1 ||
        die "mariadb-install-db failed; see $dir/maria/install.log"
    /usr/sbin/mariadbd --no-defaults "${maria_user[@]}" --datadir="$dir/maria/data" \
        --socket="$dir/maria/server.sock" --pid-file="$dir/maria/server.pid" \
        --log-error="$dir/maria/server.log" --port="$maria_port" --bind-address=127.0.0.1 \
        --skip-name-resolve --character-set-server=utf8mb4 --collation-server=utf8mb4_nopad_bin \
        --innodb-buffer-pool-size=512M --innodb-flush-log-at-trx-commit=0 \
        --innodb-doublewrite=0 >/dev/null 2>&1 &
    scale_servers_maria_pid=$!
    local waited=0
    until scale_servers_maria -e 'SELECT 1' >/dev/null 2>&1; do
        if ! kill -0 "$scale_servers_maria_pid" 2>/dev/null || [ "$waited" -ge 600 ]; then
            die "MariaDB did not start; see $dir/maria/server.log"
        fi
        sleep 0.1
        waited=$((waited + 1))
    done

    # Each size in a database of its own on both servers; the tables as
    # data/customers.sql makes them, which MariaDB reads in the standard modes.
    local n setting settings sizes=(1000 100000 1000000)
    for n in "${sizes[@]}"; do
        log "servers: loading $n customers"
        "$pg_bin/psql" -X -q -h 127.0.0.1 -p "$pg_port" -U orvak -d postgres \
            -c "CREATE DATABASE c$n" >/dev/null || die "creating a PostgreSQL database failed"
        { cat "$top/data/customers.sql"; echo 'DELETE FROM "Customers";'; "$bin/gen_customers" "$n"; } |
            PGOPTIONS='-c client_min_messages=warning' "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 \
                -h 127.0.0.1 -p "$pg_port" -U orvak -d "c$n" -f - >/dev/null ||
            die "loading $n customers into PostgreSQL failed"
        scale_servers_maria -e "CREATE DATABASE c$n CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin;
            CREATE USER IF NOT EXISTS 'orvak'@'127.0.0.1';
            GRANT SELECT ON c$n.* TO 'orvak'@'127.0.0.1';" || die "creating a MariaDB database failed"
        { echo "SET SESSION sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES,NO_BACKSLASH_ESCAPES');"
          cat "$top/data/customers.sql"; echo 'DELETE FROM "Customers";'; "$bin/gen_customers" "$n"
        } | scale_servers_maria "c$n" || die "loading $n customers into MariaDB failed"

        cat >"$out/odbc-postgres-$n.ini" <<EOF
[ORVAK]
Driver=PostgreSQL
Servername=127.0.0.1
Port=$pg_port
Database=c$n
Username=orvak
${pg_default_settings// /$'\n'}
EOF
        cat >"$out/odbc-mariadb-$n.ini" <<EOF
[ORVAK]
Driver=MariaDB
Server=127.0.0.1
Port=$maria_port
Database=c$n
User=orvak
CHARSET=utf8mb4
FORWARDONLY=1
NO_CACHE=1
EOF
        # The bare loop's statement is standard SQL.
        { cat "$out/odbc-mariadb-$n.ini"
          echo "InitStmt=SET SESSION sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES')"
        } >"$out/odbc-mariadb-floor-$n.ini"
        cp "$out/odbc-postgres-$n.ini" "$out/odbc-postgres-floor-$n.ini"
        for setting in "${nginx_pg_settings[@]:1}"; do
            { sed '/^UseDeclareFetch=\|^Fetch=\|^UseServerSidePrepare=/d' "$out/odbc-postgres-$n.ini"
              settings=${setting#*|}
              printf '%s\n' "${settings// /$'\n'}"
            } >"$out/odbc-postgres-$n-${setting%%|*}.ini"
        done
    done
    cat >"$out/odbcinst-servers.ini" <<EOF
[PostgreSQL]
Driver=$psql_driver

[MariaDB]
Driver=$maria_driver
EOF
    mkdir -p "$out/servers"
    cp "$out/odbcinst-servers.ini" "$out/servers/odbcinst.ini"

    # Rounds alternate the programs, as the SQLite scale runs do.
    local -A size_rounds=([1000]=$((scale_runs * 4)) [100000]=$((scale_runs * 2)) [1000000]=$scale_runs)
    local source r prog page ini
    for source in postgres mariadb; do
        log "servers: $source scale, ${size_rounds[1000]}, ${size_rounds[100000]} and ${size_rounds[1000000]} rounds"
        for ((r = 0; r < scale_runs * 4; r++)); do
            for n in "${sizes[@]}"; do
                [ "$r" -lt "${size_rounds[$n]}" ] || continue
                for prog in orvak3 floor_odbc; do
                    [ $((r % 2)) = 1 ] && prog=$([ "$prog" = orvak3 ] && echo floor_odbc || echo orvak3)
                    page=$out/servers/$source-$prog-$n.html
                    rm -f "$page"
                    if [ "$prog" = orvak3 ]; then
                        ini=$out/odbc-$source-$n.ini
                        env -i PATH=/usr/bin:/bin ODBCSYSINI="$out/servers" ODBCINI="$ini" \
                            "$runstat" -c "$page" -- "$orvak3" "-I$empty_query" "-O$page" \
                            >>"$samples/servers-$source-$prog-$n" ||
                            die "orvak3 failed at $n rows on $source"
                    else
                        ini=$out/odbc-$source-floor-$n.ini
                        env -i PATH=/usr/bin:/bin ODBCSYSINI="$out/servers" ODBCINI="$ini" \
                            "$runstat" -o "$page" -- "$bin/floor_odbc" \
                            >>"$samples/servers-$source-$prog-$n" ||
                            die "floor_odbc failed at $n rows on $source"
                    fi
                    sync "$page"
                done
            done
        done
        for n in "${sizes[@]}"; do
            for prog in orvak3 floor_odbc; do
                local got
                got=$(count_rows "$out/servers/$source-$prog-$n.html")
                [ "$got" = "$n" ] ||
                    die "$prog listed $got of $n rows on $source; see $out/servers/$source-$prog-$n.html"
            done
        done
    done
    # The other psqlODBC settings: the memory a listing of 1,000 and of
    # 1,000,000 customers takes with each, in alternating runs.
    log "servers: PostgreSQL with the other psqlODBC settings, 1,000 and 1,000,000 rows"
    for ((r = 0; r < 2; r++)); do
        for setting in "${nginx_pg_settings[@]:1}"; do
            for n in 1000 1000000; do
                page=$out/servers/postgres-${setting%%|*}-$n.html
                rm -f "$page"
                env -i PATH=/usr/bin:/bin ODBCSYSINI="$out/servers" \
                    ODBCINI="$out/odbc-postgres-$n-${setting%%|*}.ini" \
                    "$runstat" -c "$page" -- "$orvak3" "-I$empty_query" "-O$page" \
                    >>"$samples/servers-postgres-${setting%%|*}-$n" ||
                    die "orvak3 failed at $n rows on PostgreSQL (${setting#*|})"
                [ "$(count_rows "$page")" = "$n" ] ||
                    die "orvak3 listed $(count_rows "$page") of $n rows on PostgreSQL (${setting#*|})"
                sync "$page"
            done
        done
    done
    scale_servers_stop

    local wall rss bytes per per_ratio mem rss1k label peer
    for source in postgres mariadb; do
        if [ "$source" = postgres ]; then
            label="scale, PostgreSQL (${pg_default_settings// /, })"
        else
            label="scale, MariaDB (FORWARDONLY, NO_CACHE)"
        fi
        read -r _ _ _ rss1k _ < <(runstats "$samples/servers-$source-orvak3-1000")
        for n in "${sizes[@]}"; do
            per_ratio=$(paired "$samples/servers-$source-orvak3-$n" \
                "$samples/servers-$source-floor_odbc-$n" wall)
            for prog in orvak3 floor_odbc; do
                read -r _ wall _ rss bytes < <(runstats "$samples/servers-$source-$prog-$n")
                per=$(awk -v w="$wall" -v n="$n" 'BEGIN { printf "%.3f", w / n }')
                if [ "$prog" = orvak3 ]; then
                    peer="$per_ratio x floor ODBC per row"
                    local target
                    target=$(verdict "$per_ratio" "<=" 1.2)
                    if [ "$n" = 1000000 ]; then
                        mem=$(ratio "$rss" "$rss1k")
                        peer="$peer; RSS $mem x 1,000 rows"
                        target="$target; $(verdict "$mem" "<=" 1.5)"
                    fi
                    row "$label" "orvak3 -I -O" "$(group "$n")" "-" "-" "-" \
                        "$(awk -v w="$wall" 'BEGIN { printf "%.1f", w / 1000 }')" "$per" "-" \
                        "$(awk -v x="$rss" 'BEGIN { printf "%.1f", x / 1024 }')" "$bytes" \
                        "$peer" "$target"
                else
                    row "$label" "floor ODBC (bare C loop)" "$(group "$n")" "-" "-" "-" \
                        "$(awk -v w="$wall" 'BEGIN { printf "%.1f", w / 1000 }')" "$per" "-" \
                        "$(awk -v x="$rss" 'BEGIN { printf "%.1f", x / 1024 }')" "$bytes" "-" "-"
                fi
            done
        done
    done
    local sid
    for setting in "${nginx_pg_settings[@]:1}"; do
        sid=${setting%%|*}
        settings=${setting#*|}
        label="scale, PostgreSQL (${settings// /, })"
        read -r _ _ _ rss1k _ < <(runstats "$samples/servers-postgres-$sid-1000")
        for n in 1000 1000000; do
            read -r _ wall _ rss bytes < <(runstats "$samples/servers-postgres-$sid-$n")
            peer="-" target="-"
            if [ "$n" = 1000000 ]; then
                mem=$(ratio "$rss" "$rss1k")
                peer="RSS $mem x 1,000 rows"
                target=$(verdict "$mem" "<=" 1.5)
            fi
            row "$label" "orvak3 -I -O" "$(group "$n")" "-" "-" "-" \
                "$(awk -v w="$wall" 'BEGIN { printf "%.1f", w / 1000 }')" \
                "$(awk -v w="$wall" -v n="$n" 'BEGIN { printf "%.3f", w / n }')" "-" \
                "$(awk -v x="$rss" 'BEGIN { printf "%.1f", x / 1024 }')" "$bytes" "$peer" "$target"
        done
    done
}

# The first installed ODBC driver file named $1.
scale_servers_driver() {
    local candidate
    for candidate in /usr/lib/*/odbc/"$1" /usr/lib/odbc/"$1" /usr/lib64/"$1" /usr/lib/"$1"; do
        [ -e "$candidate" ] && { echo "$candidate"; return; }
    done
}

# A loopback port that nothing listens on at the moment.
scale_servers_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 20000))
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
}

# The mariadb client as the server's administrator, through its socket.
scale_servers_maria() {
    mariadb --no-defaults --socket="$scale_servers_dir/maria/server.sock" --user=root \
        --default-character-set=utf8mb4 --batch "$@"
}

scale_servers_stop() {
    if [ "${#scale_servers_pg_ctl[@]}" -gt 0 ]; then
        "${scale_servers_pg_ctl[@]}" -m fast -w stop >/dev/null 2>&1 || true
        scale_servers_pg_ctl=()
    fi
    if [ -n "$scale_servers_maria_pid" ]; then
        kill "$scale_servers_maria_pid" 2>/dev/null || true
        wait "$scale_servers_maria_pid" 2>/dev/null || true
        scale_servers_maria_pid=
    fi
    if [ -n "$scale_servers_dir" ]; then
        rm -rf "$scale_servers_dir"
        scale_servers_dir=
    fi
}

# The documented psqlODBC settings, one a word.
pg_default_settings=${nginx_pg_settings[0]#*|}
scale_servers_pg_ctl=()
scale_servers_maria_pid=
scale_servers_dir=
# Whatever else the bench stops at its exit, these servers stop too.
scale_servers_prev_trap=$(trap -p EXIT | sed "s/^trap -- '\(.*\)' EXIT$/\1/")
# shellcheck disable=SC2064 # the earlier trap is meant to be expanded now
trap "scale_servers_stop; ${scale_servers_prev_trap:-:}" EXIT
scale_servers_main
