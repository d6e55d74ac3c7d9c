#!/usr/bin/env bash
# cmake --install into a staging prefix, then the installed tree on its own:
# the files it holds, the paths filled into its data source and snippets, the
# program run with -I/-O against the installed data source, and lighttpd
# serving the program and the search form through the installed snippet.
# A DESTDIR install must name the final prefix, never the staging folder, and
# no installed file may name the build or source folder.
#
#   installed_tree_test.sh BUILD_DIR
# Settings (from ctest): LIGHTTPD, BUILD_TYPE, BUILD_FOLDER, SOURCE_FOLDER,
# INSTALL_* folders.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/install/common.sh disable=SC1091
. "$here/common.sh"

build=$1
work=$(mktemp -d)
LIGHTTPD_PID=
cleanup() {
    stop_process "$LIGHTTPD_PID"
    rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log" >&2
    fail "cmake --install"
}

# Exactly the files an installation is meant to hold.
(cd "$prefix" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$work/files"
expected_files >"$work/expected"
diff -u "$work/expected" "$work/files" || fail "installed files differ from the expected list"
[ -x "$prefix/$INSTALL_CGIDIR/orvak3" ] || fail "the program is not executable"
pass "installed files"

check_filled_paths "$prefix" "$prefix" "$build"
check_no_build_paths "$prefix"
check_mail_module_folder "$prefix" "$prefix"

# The manual page has the sections a user looks for.
for section in NAME SYNOPSIS OPTIONS ENVIRONMENT "DATA SOURCE" "EXIT STATUS" FILES; do
    grep -q "^\.SH \"\?$section\"\?\$" "$prefix/$INSTALL_MANDIR/man1/orvak3.1" ||
        fail "the manual page has no section $section"
done
for word in '\\-I' '\\-O' ODBCINI ODBCSYSINI ORVAK GATEWAY_INTERFACE; do
    grep -q "$word" "$prefix/$INSTALL_MANDIR/man1/orvak3.1" || fail "the manual page does not mention $word"
done
pass "manual page"

# The pkg-config files find the installed prefix from where they lie.
read -r cflags < <(PKG_CONFIG_LIBDIR="$prefix/$INSTALL_LIBDIR/pkgconfig" pkg-config --cflags orvak_cgi)
[ "$(realpath -m "${cflags#-I}")" = "$(realpath "$prefix/$INSTALL_INCLUDEDIR")" ] ||
    fail "pkg-config --cflags orvak_cgi gives '$cflags'"
module=$(PKG_CONFIG_LIBDIR="$prefix/$INSTALL_LIBDIR/pkgconfig" pkg-config --variable=mailmodule orvak_mail)
[ -f "$module" ] || fail "pkg-config's mailmodule '$module' is no file"
moduledir=$(PKG_CONFIG_LIBDIR="$prefix/$INSTALL_LIBDIR/pkgconfig" pkg-config --variable=moduledir orvak_mail)
[ "$(realpath -m "$moduledir")" = "$(realpath "$prefix/$INSTALL_MODULEDIR")" ] ||
    fail "pkg-config's moduledir is '$moduledir'"
# The FastCGI loop's users link libfcgi themselves: the archive is static.
pc_path=$prefix/$INSTALL_LIBDIR/pkgconfig:$(pkg-config --variable=pc_path pkg-config)
libs=$(PKG_CONFIG_LIBDIR="$pc_path" pkg-config --libs orvak_fastcgi) ||
    fail "pkg-config --libs orvak_fastcgi"
for lib in -lorvak_fastcgi -lorvak_cgi -lfcgi; do
    grep -qw -- "$lib" <<<"$libs" || fail "pkg-config --libs orvak_fastcgi lacks $lib: $libs"
done
grep -q 'INTERFACE_LINK_LIBRARIES "orvak::cgi;.*fcgi"' "$prefix/$INSTALL_LIBDIR/cmake/orvak_cgi/orvak_cgiTargets.cmake" ||
    fail "orvak::fastcgi does not link orvak::cgi and fcgi"
pass "pkg-config files"

data=$prefix/$INSTALL_DATADIR
db=$data/orvak.db
program=$prefix/$INSTALL_CGIDIR/orvak3

# The installed program with the installed data source, no web server.
printf 'State=WA&OrderBy=CompanyName' >"$work/request.txt"
env -u GATEWAY_INTERFACE ODBCSYSINI="$data" ODBCINI="$data/odbc.ini" \
    "$program" "-I$work/request.txt" "-O$work/response.html"
grep -q '<TITLE>Customer Listing - State=WA  OrderBy=CompanyName</TITLE>' "$work/response.html" ||
    fail "-I/-O run: $(head -c 400 "$work/response.html")"
[ "$(table_rows "$work/response.html")" = "$(expected_rows "$db" WA)" ] || fail "-I/-O run: wrong row count"
pass "installed program with -I and -O"

# lighttpd with the installed snippet included as it is.
mkdir -p "$work/run"
cat >"$work/lighttpd.conf.in" <<EOF
server.modules = ("mod_access")
server.bind = "127.0.0.1"
server.port = @PORT@
server.document-root = "$data/www"
server.pid-file = "$work/run/lighttpd.pid"
server.upload-dirs = ("$work/run")
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html; charset=utf-8")
include "$data/lighttpd/orvak3.conf"
EOF
start_lighttpd "$work/lighttpd.conf.in" "$work/run"
base=http://127.0.0.1:$LIGHTTPD_PORT

http "$work/form" "$base/"
[ "$(cat "$work/form.status")" = 200 ] || fail "search form: status $(cat "$work/form.status")"
grep -qi 'action="/cgi-bin/orvak3"' "$work/form.body" || fail "search form: no form for /cgi-bin/orvak3"
pass "search form served from the installed page"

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
    pass "$name: listing through the installed snippet"
done
http "$work/bad" -H 'Content-Type: text/plain' --data 'State=WA' "$base/cgi-bin/orvak3"
grep -q 'Unsupported page type: text/plain' "$work/bad.body" || fail "bad request: $(cat "$work/bad.body")"
pass "bad request: error page"
stop_process "$LIGHTTPD_PID"
LIGHTTPD_PID=

# Staged with DESTDIR, the files name the final prefix.
final=/opt/orvak3-staged-check
DESTDIR=$work/dest cmake --install "$build" --prefix "$final" >"$work/install-destdir.log" || {
    cat "$work/install-destdir.log" >&2
    fail "cmake --install with DESTDIR"
}
[ ! -e "$final" ] || fail "a DESTDIR install wrote into $final"
(cd "$work/dest$final" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$work/files-destdir"
diff -u "$work/expected" "$work/files-destdir" || fail "DESTDIR install: files differ"
check_filled_paths "$work/dest$final" "$final" "$work/dest"
check_mail_module_folder "$work/dest$final" "$final" "$work/dest"
check_no_build_paths "$work/dest"
echo "all checks passed"
