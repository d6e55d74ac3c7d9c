#!/usr/bin/env bash
# What holding a CGI run's page whole (ORVAK_HOLD_PAGE) costs: the default
# listing of 100, 1,000 and 100,000 customers (bench/gen_customers.c's rows
# on SQLite) written by orvak3 as a CGI run into a pipe, held (32 MiB, as
# the recipes set it) and not, in alternating rounds: time to the first byte
# and wall time (medians), CPU time (mean) and peak memory (largest), from
# bench/runstat.c -f. Checks that both write the same page apart from the
# Content-Length line.
#
#   bench/hold_page.sh [rounds]     (default 20 runs a size and setting)
#
# BUILD_DIR names the build folder with the built orvak3 (default build/);
# the data and the tools are made in a temporary folder, removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-20}
build=${BUILD_DIR:-$top/build}
case "$build" in /*) ;; *) build=$top/$build ;; esac
program=$build/app/orvak3
[ -x "$program" ] || { echo "hold_page: no $program (scripts/setup builds it)" >&2; exit 1; }
driver=$(find /usr/lib -name libsqlite3odbc.so -print -quit 2>/dev/null || true)
[ -n "$driver" ] || { echo "hold_page: the SQLite ODBC driver is missing (libsqliteodbc)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/runstat" "$top/bench/runstat.c"
cc -O2 -o "$work/gen_customers" "$top/bench/gen_customers.c"
printf '[SQLite3]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mean() { awk '{ s += $1 } END { printf "%.0f\n", s / NR }'; }
largest() { sort -n | tail -1; }

printf '| Rows | Page | Held | First byte ms | Wall ms | CPU ms | Peak RSS MB |\n'
printf '| --- | --- | --- | --- | --- | --- | --- |\n'
for rows in 100 1000 100000; do
    db=$work/orvak-$rows.db
    { cat "$top/data/customers.sql"; echo 'DELETE FROM "Customers";'; "$work/gen_customers" "$rows"; } |
        sqlite3 -batch -bail "$db"
    printf '[ORVAK]\nDriver=SQLite3\nDatabase=%s\nStepAPI=1\nNoCreat=1\n' "$db" >"$work/odbc-$rows.ini"
    for hold in 0 33554432; do
        : >"$work/runs-$rows-$hold"
    done
    for ((round = 0; round < rounds; ++round)); do
        for hold in 0 33554432; do
            env -i PATH=/usr/bin:/bin ODBCSYSINI="$work" ODBCINI="$work/odbc-$rows.ini" \
                GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET QUERY_STRING= ORVAK_HOLD_PAGE=$hold \
                "$work/runstat" -f -o "$work/page-$rows-$hold" -- "$program" >>"$work/runs-$rows-$hold"
        done
    done
    # The same page, but for the length line.
    if ! sed '2d' "$work/page-$rows-33554432" | cmp -s - "$work/page-$rows-0"; then
        echo "hold_page: the held page of $rows rows differs beyond its Content-Length" >&2
        exit 1
    fi
    for hold in 0 33554432; do
        runs=$work/runs-$rows-$hold
        size=$(stat -c %s "$work/page-$rows-$hold")
        printf '| %s | %s KB | %s | %s | %s | %s | %s |\n' "$rows" "$((size / 1024))" \
            "$([ "$hold" = 0 ] && echo no || echo 32 MiB)" \
            "$(cut -d' ' -f5 "$runs" | median | awk '{ printf "%.2f", $1 / 1000 }')" \
            "$(cut -d' ' -f1 "$runs" | median | awk '{ printf "%.2f", $1 / 1000 }')" \
            "$(cut -d' ' -f2 "$runs" | mean | awk '{ printf "%.2f", $1 / 1000 }')" \
            "$(cut -d' ' -f3 "$runs" | largest | awk '{ printf "%.1f", $1 / 1024 }')"
    done
done
