#!/usr/bin/env bash
# The Debian package made by cpack from the install rules.
#
#   package_test.sh contents BUILD_DIR
#     its control fields, that it holds exactly the installed files under
#     /usr, owned by root, that its data source, snippets and mail sender
#     name /usr, and that no file names the build or source folder
#   package_test.sh install BUILD_DIR
#     (root only) apt-get install ./the.deb, the installed program lists
#     customers for an unprivileged user through the installed data source
#     and, under a private Apache with the packaged snippet, for www-data;
#     then dpkg -r leaves no file of it and no package it pulled in behind.
#     Skipped (77) when not root or when orvak3 is installed already.
# Settings (from ctest): BUILD_TYPE, BUILD_FOLDER, SOURCE_FOLDER, INSTALL_*
# folders, APACHE2 (optional).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/install/common.sh disable=SC1091
. "$here/common.sh"

mode=$1
build=$2
work=$(mktemp -d)
installed_here=0
APACHE_PID=
cleanup() {
    stop_process "$APACHE_PID"
    # Leave the machine as it was, also when a check failed half-way.
    if [ "$installed_here" = 1 ]; then
        dpkg -r orvak3 >/dev/null 2>&1 || true
        remove_pulled_in || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Packages that installing the .deb brings in beside orvak3 (its dependencies,
# when some are missing), as apt-get plans it; they are removed again
# afterwards. Only these: other work on the machine may install packages at
# the same time.
pulled_in=
plan_pulled_in() {
    pulled_in=$(apt-get install -s -o DPkg::Lock::Timeout=300 "$1" 2>/dev/null |
        awk '$1 == "Inst" && $2 != "orvak3" {print $2}' | tr '\n' ' ')
}
remove_pulled_in() {
    if [ -n "${pulled_in// /}" ]; then
        echo "removing what the install pulled in: $pulled_in"
        # shellcheck disable=SC2086 # one package name a word
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -o DPkg::Lock::Timeout=300 $pulled_in >/dev/null
    fi
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    fail "cpack -G DEB"
}
debs=("$work"/package/*.deb)
if [ "${#debs[@]}" != 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "cpack made no single .deb: ${debs[*]}"
fi
deb=${debs[0]}

if [ "$mode" = contents ]; then
    [ "$(dpkg-deb -f "$deb" Package)" = orvak3 ] || fail "package name"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
    depends=$(dpkg-deb -f "$deb" Depends)
    for dependency in unixodbc libsqliteodbc libcurl4 libfcgi0ldbl; do
        grep -Eq "(^|, )$dependency( |,|$)" <<<"$depends" || fail "Depends lacks $dependency: $depends"
    done
    pass "control fields (Depends: $depends)"

    # Exactly the installed files, under /usr, owned by root.
    dpkg-deb -c "$deb" >"$work/listing"
    awk '$1 !~ /^d/ {sub(/^\.\/usr\//, "", $6); print $6}' "$work/listing" | LC_ALL=C sort >"$work/files"
    expected_files >"$work/expected"
    diff -u "$work/expected" "$work/files" || fail "package files differ from the expected list"
    if awk '$1 !~ /^d/ {print $6}' "$work/listing" | grep -v '^\./usr/'; then
        fail "files outside /usr"
    fi
    if awk '$2 != "root/root"' "$work/listing" | grep .; then
        fail "files not owned by root"
    fi
    grep -Eq "^-rwxr-xr-x .* \./usr/$INSTALL_CGIDIR/orvak3\$" "$work/listing" || fail "program mode"
    pass "package files"

    mkdir "$work/tree"
    dpkg-deb -x "$deb" "$work/tree"
    check_filled_paths "$work/tree/usr" /usr "$work"
    check_mail_module_folder "$work/tree/usr" /usr "$work"
    check_no_build_paths "$work/tree"
    if grep -rl "_CPack_Packages" "$work/tree/usr/$INSTALL_DATADIR" "$work/tree/usr/$INSTALL_LIBDIR/pkgconfig" \
        "$work/tree/usr/$INSTALL_LIBDIR/cmake"; then
        fail "files name cpack's staging folder"
    fi
    echo "all checks passed"
    exit 0
fi

[ "$mode" = install ] || fail "unknown mode $mode"
if [ "$(id -u)" != 0 ]; then
    echo "skipped: installing the package needs root"
    exit 77
fi

# One package test at a time on this machine, whichever checkout runs it.
exec 9>/run/lock/orvak3-package-test.lock
flock -w 600 9 || fail "another package test holds the lock"
if dpkg-query -W -f='${db:Status-Status}' orvak3 2>/dev/null | grep -q '^installed$'; then
    echo "skipped: orvak3 is installed on this machine already; the test leaves it alone"
    exit 77
fi

plan_pulled_in "$deb"
installed_here=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$deb" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    fail "apt-get install $deb"
}
[ "$(dpkg-query -W -f='${db:Status-Status}' orvak3)" = installed ] || fail "orvak3 is not installed"
dpkg -L orvak3 >"$work/owned"
pass "apt-get install ./$(basename "$deb")"

# The packaged program and data source as the web server's unprivileged user
# would use them: read-only, with nothing from the build.
data=/usr/$INSTALL_DATADIR
expected=$(expected_rows "$data/orvak.db" WA)
runuser -u nobody -- env -i PATH=/usr/bin:/bin GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET \
    QUERY_STRING='State=WA&OrderBy=City' ODBCSYSINI="$data" ODBCINI="$data/odbc.ini" \
    "/usr/$INSTALL_CGIDIR/orvak3" >"$work/page.html" </dev/null
grep -q '<TITLE>Customer Listing - State=WA  OrderBy=City</TITLE>' "$work/page.html" ||
    fail "installed program: $(head -c 400 "$work/page.html")"
[ "$(table_rows "$work/page.html")" = "$expected" ] || fail "installed program: wrong row count"
pass "installed program lists customers as user nobody"

# The README's Apache steps, with a private Apache instead of the system's:
# the packaged snippet included as it is, the program run by mod_cgid as
# www-data.
if [ -n "${APACHE2:-}" ] && [ -x "$APACHE2" ]; then
    apache=$work/apache
    mkdir -p "$apache"
    chmod 755 "$work" "$apache"
    modules=/usr/lib/apache2/modules
    for attempt in 1 2 3 4 5; do
        port=$(free_port)
        cat >"$apache/httpd.conf" <<EOF
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule alias_module $modules/mod_alias.so
LoadModule env_module $modules/mod_env.so
LoadModule cgid_module $modules/mod_cgid.so
ServerRoot "$apache"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
User www-data
Group www-data
PidFile "$apache/httpd.pid"
ErrorLog "$apache/error.log"
ScriptSock "$apache/cgid.sock"
Mutex file:$apache default
DocumentRoot "/usr/$INSTALL_DATADIR/www"
Include "/usr/$INSTALL_DATADIR/apache/orvak3.conf"
EOF
        "$APACHE2" -f "$apache/httpd.conf" -DFOREGROUND >>"$apache/stderr.log" 2>&1 &
        APACHE_PID=$!
        started=0
        for ((i = 0; i < 100; i++)); do
            if curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/"; then
                started=1
                break
            fi
            kill -0 "$APACHE_PID" 2>/dev/null || break
            sleep 0.1
        done
        [ "$started" = 1 ] && break
        stop_process "$APACHE_PID"
        APACHE_PID=
        echo "Apache did not start on port $port (attempt $attempt)" >&2
    done
    if [ -z "$APACHE_PID" ]; then
        cat "$apache/stderr.log" "$apache/error.log" >&2 || true
        fail "Apache does not start"
    fi
    http "$work/apache-page" "http://127.0.0.1:$port/cgi-bin/orvak3?State=WA&OrderBy=City"
    stop_process "$APACHE_PID"
    APACHE_PID=
    [ "$(cat "$work/apache-page.status")" = 200 ] ||
        fail "Apache: status $(cat "$work/apache-page.status"): $(cat "$apache/error.log")"
    grep -qi '^content-type: text/html; charset=utf-8' "$work/apache-page.headers" || fail "Apache: content type"
    [ "$(table_rows "$work/apache-page.body")" = "$expected" ] ||
        fail "Apache: $(head -c 400 "$work/apache-page.body")"
    pass "Apache serves the listing through the packaged snippet"
else
    echo "note: apache2 is not installed; the Apache check is left out"
fi

dpkg -r orvak3 >"$work/remove.log" 2>&1 || {
    cat "$work/remove.log" >&2
    fail "dpkg -r orvak3"
}
installed_here=0
status=$(dpkg-query -W -f='${db:Status-Status}' orvak3 2>/dev/null || echo not-installed)
[ "$status" = not-installed ] || fail "after dpkg -r the package is '$status'"
while read -r path; do
    if [ -f "$path" ] || [ -L "$path" ]; then
        fail "dpkg -r left $path"
    fi
done <"$work/owned"
for folder in "/usr/$INSTALL_DATADIR" "/usr/$INSTALL_MODULEDIR" "/usr/$INSTALL_LIBDIR/cmake/orvak_cgi" \
    "/usr/$INSTALL_INCLUDEDIR/cgi"; do
    [ ! -e "$folder" ] || fail "dpkg -r left $folder"
done
remove_pulled_in
pass "dpkg -r removes it cleanly"
echo "all checks passed"
