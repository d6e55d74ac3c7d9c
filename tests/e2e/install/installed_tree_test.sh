#!/usr/bin/env bash
# A build for a staging prefix (the paths the installed files name are fixed
# when configuring) installed with cmake --install, then the installed tree
# on its own:
# the files it holds, the paths filled into its data source, web server
# files and units, the manual pages, the program run with -I/-O against the
# installed data source, lighttpd serving the program and the search form
# through the installed configuration, and a body past the limit refused
# by each installed web server snippet (lighttpd, Apache, nginx) before the
# program runs. The sample database in var/lib
# is made once and kept by a later install. A DESTDIR install must name the
# final prefix, never the staging folder; an install under another prefix
# than the configured one is refused; no installed file may name the build
# or source folder.
#
#   installed_tree_test.sh BUILD_DIR
# Settings (from ctest): LIGHTTPD, APACHE2, APACHE_MODULES, NGINX,
# NGINX_FASTCGI_PARAMS, FCGIWRAP (Apache and nginx are skipped when
# missing), BUILD_TYPE, BUILD_FOLDER, SOURCE_FOLDER, INSTALL_* folders.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/install/common.sh disable=SC1091
. "$here/common.sh"

# (BUILD_DIR, $1: the build the tests run from; the tree is a build of its own.)
work=$(mktemp -d)
LIGHTTPD_PID=
SERVER_PIDS=()
cleanup() {
    local pid
    stop_process "$LIGHTTPD_PID"
    for pid in "${SERVER_PIDS[@]}"; do
        stop_process "$pid"
    done
    rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/prefix
tree_build=$work/build
build_for_prefix "$prefix" "$tree_build" "$work/build.log"
cmake --install "$tree_build" >"$work/install.log" || {
    cat "$work/install.log" >&2
    fail "cmake --install"
}

# Exactly the files an installation is meant to hold.
(cd "$prefix" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort) >"$work/files"
expected_files tree >"$work/expected"
diff -u "$work/expected" "$work/files" || fail "installed files differ from the expected list"
[ -x "$prefix/$INSTALL_CGIDIR/orvak3" ] || fail "the program is not executable"
[ "$(readlink -f "$prefix/$INSTALL_BINDIR/orvak3")" = "$(readlink -f "$prefix/$INSTALL_CGIDIR/orvak3")" ] ||
    fail "$INSTALL_BINDIR/orvak3 does not lead to the program"
env -u GATEWAY_INTERFACE "$prefix/$INSTALL_BINDIR/orvak3" --version | grep -q '^orvak3 [0-9]' ||
    fail "orvak3 --version through $INSTALL_BINDIR"
cp "$prefix/$INSTALL_DATADIR/orvak.db" "$work/shipped.db"
pass "installed files"

check_filled_paths "" "$prefix" "$prefix/etc" "$prefix/var" "$tree_build"
check_no_build_paths "$prefix"
check_mail_module_folder "$prefix" "$prefix"

# The manual pages are clean; the program's has the sections a user looks
# for.
check_manual_pages "$prefix/$INSTALL_MANDIR"
zcat "$prefix/$INSTALL_MANDIR/man1/orvak3.1.gz" >"$work/orvak3.1"
for section in NAME SYNOPSIS OPTIONS ENVIRONMENT "DATA SOURCE" "EXIT STATUS" FILES; do
    grep -q "^\.SH \"\?$section\"\?\$" "$work/orvak3.1" || fail "the manual page has no section $section"
done
for word in '\\-I' '\\-O' ODBCINI ODBCSYSINI ORVAK GATEWAY_INTERFACE /etc/orvak3/odbc.ini; do
    grep -q "$word" "$work/orvak3.1" || fail "the manual page does not mention $word"
done
pass "manual page"

# The data source is for its owner and group only.
[ "$(stat -c %a "$prefix/etc/orvak3/odbc.ini")" = 640 ] ||
    fail "odbc.ini is $(stat -c %a "$prefix/etc/orvak3/odbc.ini")"
[ "$(stat -c %a "$prefix/var/lib/orvak3/orvak.db")" = 640 ] ||
    fail "the database is $(stat -c %a "$prefix/var/lib/orvak3/orvak.db")"
pass "odbc.ini and the database 0640"

# The pkg-config files find the installed prefix from where they lie, and
# name the project's own header folder, which holds cgi/.
read -r cflags < <(PKG_CONFIG_LIBDIR="$prefix/$INSTALL_LIBDIR/pkgconfig" pkg-config --cflags orvak_cgi)
[ "$(realpath -m "${cflags#-I}")" = "$(realpath "$prefix/$INSTALL_INCLUDEDIR/orvak3")" ] ||
    fail "pkg-config --cflags orvak_cgi gives '$cflags'"
[ -f "$(realpath -m "${cflags#-I}")/cgi/html.h" ] || fail "no cgi/html.h in the folder pkg-config names"
module=$(PKG_CONFIG_LIBDIR="$prefix/$INSTALL_LIBDIR/pkgconfig" pkg-config --variable=mailmodule orvak_mail)
[ -f "$module" ] || fail "pkg-config's mailmodule '$module' is no file"
moduledir=$(PKG_CONFIG_LIBDIR="$prefix/$INSTALL_LIBDIR/pkgconfig" pkg-config --variable=moduledir orvak_mail)
[ "$(realpath -m "$moduledir")" = "$(realpath "$prefix/$INSTALL_MODULEDIR")" ] ||
    fail "pkg-config's moduledir is '$moduledir'"
# The FastCGI loop's archive links the CGI library and nothing else.
pc_path=$prefix/$INSTALL_LIBDIR/pkgconfig:$(pkg-config --variable=pc_path pkg-config)
libs=$(PKG_CONFIG_LIBDIR="$pc_path" pkg-config --libs orvak_fastcgi) ||
    fail "pkg-config --libs orvak_fastcgi"
for lib in -lorvak_fastcgi -lorvak_cgi; do
    grep -qw -- "$lib" <<<"$libs" || fail "pkg-config --libs orvak_fastcgi lacks $lib: $libs"
done
! grep -qw -- -lfcgi <<<"$libs" || fail "pkg-config --libs orvak_fastcgi names libfcgi: $libs"
grep -q 'INTERFACE_LINK_LIBRARIES "orvak::cgi"' "$prefix/$INSTALL_LIBDIR/cmake/orvak_cgi/orvak_cgiTargets.cmake" ||
    fail "orvak::fastcgi does not link orvak::cgi alone"
pass "pkg-config files"

conf=$prefix/etc/orvak3
db=$prefix/var/lib/orvak3/orvak.db
program=$prefix/$INSTALL_CGIDIR/orvak3
cmp -s "$db" "$work/shipped.db" || fail "the database in var/lib is not the shipped one"

# The installed program with the installed data source, no web server.
printf 'State=WA&OrderBy=CompanyName' >"$work/request.txt"
env -u GATEWAY_INTERFACE ODBCSYSINI="$conf" ODBCINI="$conf/odbc.ini" \
    "$program" "-I$work/request.txt" "-O$work/response.html"
grep -q '<TITLE>Customer Listing - State=WA  OrderBy=CompanyName</TITLE>' "$work/response.html" ||
    fail "-I/-O run: $(head -c 400 "$work/response.html")"
[ "$(table_rows "$work/response.html")" = "$(expected_rows "$db" WA)" ] || fail "-I/-O run: wrong row count"
pass "installed program with -I and -O"

# lighttpd with the installed configuration included as it is, from the frame
# the checkout's private servers use (mod_staticfile last, as in Debian's
# lighttpd.conf); its document root holds nothing of the installation.
mkdir -p "$work/run" "$work/www"
frames=$SOURCE_FOLDER/web/frames
lighttpd_settings=("ORVAK_DOCUMENT_ROOT=$work/www" "ORVAK_RUN_DIR=$work/run"
    "ORVAK_SNIPPET=$prefix/etc/lighttpd/conf-available/50-orvak3.conf")
start_lighttpd "$frames/lighttpd.conf.in" "$work/run" "${lighttpd_settings[@]}"
base=http://127.0.0.1:$LIGHTTPD_PORT

http "$work/form" "$base/orvak3/"
[ "$(cat "$work/form.status")" = 200 ] || fail "search form: status $(cat "$work/form.status")"
grep -qi 'action="/cgi-bin/orvak3"' "$work/form.body" || fail "search form: no form for /cgi-bin/orvak3"
http "$work/form-bare" "$base/orvak3"
if [ "$(cat "$work/form-bare.status")" != 301 ] || ! grep -qi '^location: .*/orvak3/' "$work/form-bare.headers"; then
    fail "/orvak3: status $(cat "$work/form-bare.status"), $(grep -i '^location' "$work/form-bare.headers" || true)"
fi
pass "search form served at /orvak3/ by the installed configuration"

# Requests, each with the page it must give.
cases=(
    "state by GET|WA|GET|State=WA&OrderBy=City"
    "state by POST|CA|POST|State=CA&OrderBy=CompanyName"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name state method query <<<"$c"
    if [ "$method" = GET ]; then
        http "$work/page" "$base/cgi-bin/orvak3?$query"
    else
        http "$work/page" --data "$query" "$base/cgi-bin/orvak3"
    fi
    [ "$(cat "$work/page.status")" = 200 ] || fail "$name: status $(cat "$work/page.status")"
    grep -qi '^content-type: text/html; charset=utf-8' "$work/page.headers" || fail "$name: content type"
    grep -q "<TITLE>Customer Listing - State=$state " "$work/page.body" || fail "$name: title"
    [ "$(table_rows "$work/page.body")" = "$(expected_rows "$db" "$state")" ] || fail "$name: row count"
    pass "$name: listing through the installed configuration"
done
http "$work/bad" -H 'Content-Type: text/plain' --data 'State=WA' "$base/cgi-bin/orvak3"
grep -q 'Unsupported page type: text/plain' "$work/bad.body" || fail "bad request: $(cat "$work/bad.body")"
pass "bad request: error page"
stop_process "$LIGHTTPD_PID"
LIGHTTPD_PID=

# With mod_staticfile before mod_cgi (a configuration that lists it early),
# the program still runs: its file is never handed out instead.
sed -e 's|^server.modules = ("mod_access")$|server.modules = ("mod_access", "mod_indexfile", "mod_staticfile")|' \
    "$frames/lighttpd.conf.in" >"$work/lighttpd-static-first.conf.in"
grep -q '"mod_staticfile")$' "$work/lighttpd-static-first.conf.in" || fail "no configuration with mod_staticfile first"
start_lighttpd "$work/lighttpd-static-first.conf.in" "$work/run" "${lighttpd_settings[@]}"
http "$work/static-first" "http://127.0.0.1:$LIGHTTPD_PORT/cgi-bin/orvak3?State=WA"
stop_process "$LIGHTTPD_PID"
LIGHTTPD_PID=
if [ "$(head -c 4 "$work/static-first.body")" = $'\x7fELF' ] ||
    ! grep -q '<TITLE>Customer Listing - State=WA ' "$work/static-first.body"; then
    fail "mod_staticfile first: status $(cat "$work/static-first.status"), $(head -c 100 "$work/static-first.body" | tr -c '[:print:]' .)"
fi
pass "mod_staticfile first: the program runs, its file is not served"

# A body past the limit, through each installed snippet: refused with 413,
# and the program never runs for it. The program is put behind a front
# script that notes every run. Run as root, the servers' children run as
# www-data, who must reach the tree.
chmod 0755 "$work"
mkdir -p "$work/seen"
: >"$work/seen/runs"
chmod 0777 "$work/seen"
chmod 0666 "$work/seen/runs"
mv "$program" "$program.real"
printf '#!/bin/sh\necho run >>"%s"\nexec "%s" "$@"\n' "$work/seen/runs" "$program.real" >"$program"
chmod 0755 "$program"
{
    printf 'State=CA&'
    head -c 3000000 /dev/zero | tr '\0' x
} >"$work/oversized.form"
web_user=$(id -un)
[ "$(id -u)" != 0 ] || web_user=www-data
# The data source and the database go to the web server's group, as the
# docs say for a plain install.
chgrp "$(id -gn "$web_user")" "$prefix/etc/orvak3/odbc.ini" "$db"
# A body over the limit gets 413 from the server. lighttpd and nginx refuse
# it before the program starts; Apache's mod_cgid starts the program before
# it reads the body (`started` given), so there the check is that the
# program's page never reaches the client.
check_body_limit() {
    local name=$1 base=$2 started=${3:-} runs
    http "$work/small" --data 'State=CA&OrderBy=City' "$base/cgi-bin/orvak3"
    [ "$(cat "$work/small.status")" = 200 ] || fail "$name: a small POST: status $(cat "$work/small.status")"
    grep -q "<TITLE>Customer Listing - State=CA " "$work/small.body" || fail "$name: a small POST: no listing"
    runs=$(wc -l <"$work/seen/runs")
    [ "$runs" -ge 1 ] || fail "$name: the program's runs are not noted"
    http "$work/big" -H 'Content-Type: application/x-www-form-urlencoded' \
        --data-binary "@$work/oversized.form" "$base/cgi-bin/orvak3"
    [ "$(cat "$work/big.status")" = 413 ] || fail "$name: a 3 MB body: status $(cat "$work/big.status")"
    if grep -q "Customer Listing" "$work/big.body"; then
        fail "$name: the program's page reached the client of the refused body"
    fi
    if [ -n "$started" ]; then
        pass "$name: a 3 MB body is refused with 413 by the installed configuration; no page of the program's is sent"
        return
    fi
    [ "$(wc -l <"$work/seen/runs")" = "$runs" ] || fail "$name: the program ran for the refused body"
    pass "$name: a 3 MB body is refused with 413 by the installed configuration; the program never runs"
}

start_lighttpd "$frames/lighttpd.conf.in" "$work/run" "${lighttpd_settings[@]}"
check_body_limit lighttpd "http://127.0.0.1:$LIGHTTPD_PORT"
stop_process "$LIGHTTPD_PID"
LIGHTTPD_PID=

if [ -x "${APACHE2:-}" ] && [ -f "${APACHE_MODULES:-}/mod_cgid.so" ]; then
    mkdir -p "$work/apache/logs"
    FAIL_LOGS="$work/apache/logs/apache-error.log" start_server "$work/apache/server.log" \
        "$frames/apache.conf.in" "$work/apache/apache.conf" "ORVAK_DOCUMENT_ROOT=$work/www" \
        "ORVAK_RUN_DIR=$work/apache" "ORVAK_APACHE_MODULES=$APACHE_MODULES" \
        "ORVAK_WEB_USER=$web_user" "ORVAK_WEB_GROUP=#$(id -g "$web_user")" \
        "ORVAK_SNIPPET=$prefix/etc/apache2/conf-available/orvak3.conf" -- \
        "$APACHE2" -f "$work/apache/apache.conf" -DFOREGROUND
    SERVER_PIDS+=("$SERVER_PID")
    FAIL_LOGS="$work/apache/logs/apache-error.log" check_body_limit Apache "http://127.0.0.1:$SERVER_PORT" started
    stop_process "$SERVER_PID"
else
    echo "skipped: Apache httpd with mod_cgid is not installed (scripts/setup --test)"
fi

if [ -x "${NGINX:-}" ] && [ -x "${FCGIWRAP:-}" ] && [ -f "${NGINX_FASTCGI_PARAMS:-}" ]; then
    # The installed snippet names Debian's fcgiwrap socket; this test runs
    # an fcgiwrap of its own, on a socket of its own, and changes that name
    # alone. nginx's workers run as the test's user, who may open it.
    mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
    cp "$NGINX_FASTCGI_PARAMS" "$work/nginx/fastcgi_params"
    sed "s|unix:/run/fcgiwrap.socket;|unix:$work/nginx/fcgiwrap.sock;|" \
        "$prefix/etc/nginx/snippets/orvak3.conf" >"$work/nginx/orvak3.conf"
    grep -q "unix:$work/nginx/fcgiwrap.sock;" "$work/nginx/orvak3.conf" ||
        fail "the installed nginx snippet names no fcgiwrap socket to replace"
    run_server "$work/nginx/fcgiwrap.log" "unix:$work/nginx/fcgiwrap.sock" -- \
        "$FCGIWRAP" -s "unix:$work/nginx/fcgiwrap.sock" || fail "fcgiwrap does not start"
    SERVER_PIDS+=("$SERVER_PID")
    FAIL_LOGS="$work/nginx/logs/nginx-error.log" start_server "$work/nginx/server.log" \
        "$frames/nginx.conf.in" "$work/nginx/nginx.conf" "ORVAK_DOCUMENT_ROOT=$work/www" \
        "ORVAK_RUN_DIR=$work/nginx" "ORVAK_WEB_USER=$(id -un)" \
        "ORVAK_SNIPPET=$work/nginx/orvak3.conf" -- \
        "$NGINX" -p "$work/nginx/" -e "$work/nginx/logs/nginx-error.log" -c "$work/nginx/nginx.conf"
    SERVER_PIDS+=("$SERVER_PID")
    FAIL_LOGS="$work/nginx/logs/nginx-error.log" check_body_limit nginx "http://127.0.0.1:$SERVER_PORT"
else
    echo "skipped: nginx with fcgiwrap is not installed (scripts/setup --test)"
fi
for pid in "${SERVER_PIDS[@]}"; do
    stop_process "$pid"
done
SERVER_PIDS=()
mv -f "$program.real" "$program"

# A later install keeps the database in var/lib, whatever it holds now (the
# administrator's data), and gives the shipped copy anew.
sqlite3 "$db" "DELETE FROM \"Customers\" WHERE \"StateOrProvince\" = 'WA';"
cmake --install "$tree_build" >"$work/install-again.log" || {
    cat "$work/install-again.log" >&2
    fail "cmake --install again"
}
[ "$(expected_rows "$db" WA)" = 1 ] || fail "a second install replaced the database in var/lib"
cmp -s "$prefix/$INSTALL_DATADIR/orvak.db" "$work/shipped.db" || fail "the shipped database changed"
pass "a second install keeps the database in var/lib"

# Under another prefix than the configured one: refused, nothing written.
if cmake --install "$tree_build" --prefix "$work/elsewhere" >"$work/install-elsewhere.log" 2>&1; then
    fail "an install under another prefix than the configured one was not refused"
fi
grep -q "configured for the prefix $prefix" "$work/install-elsewhere.log" ||
    fail "the refused install says: $(cat "$work/install-elsewhere.log")"
[ ! -e "$work/elsewhere" ] || fail "the refused install wrote $(find "$work/elsewhere" | head -3)"
pass "an install under another prefix is refused"

# Staged with DESTDIR, the files name the final prefix.
final=$prefix
DESTDIR=$work/dest cmake --install "$tree_build" >"$work/install-destdir.log" || {
    cat "$work/install-destdir.log" >&2
    fail "cmake --install with DESTDIR"
}
(cd "$work/dest$final" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort) >"$work/files-destdir"
diff -u "$work/expected" "$work/files-destdir" || fail "DESTDIR install: files differ"
check_filled_paths "$work/dest" "$final" "$final/etc" "$final/var" "$work/dest"
check_mail_module_folder "$work/dest$final" "$final" "$work/dest"
check_no_build_paths "$work/dest"
echo "all checks passed"
