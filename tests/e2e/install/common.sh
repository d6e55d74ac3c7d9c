# Helpers for the install tests; sourced, not run.
# shellcheck shell=bash

# A failed check: say which, show what the caller adds and the end of each
# log named in FAIL_LOGS, and stop.
fail() {
    echo "FAILED: $*" >&2
    local log
    for log in ${FAIL_LOGS:-}; do
        if [ -s "$log" ]; then
            echo "--- $log" >&2
            tail -n 40 "$log" >&2
        fi
    done
    exit 1
}

pass() {
    echo "ok: $*"
}

# A loopback port that was free a moment ago.
free_port() {
    python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# The project's one filler, orvak_fill TEMPLATE OUTPUT NAME=VALUE...
# shellcheck source=scripts/lib/common.sh disable=SC1091
. "${SOURCE_FOLDER:?the install tests need SOURCE_FOLDER}/scripts/lib/common.sh"

# Start a server through the test support's server runner, the one
# ServerProcess the C++ tests start theirs with: COMMAND with this shell's
# environment, in a process group of its own, its output appended to LOG,
# waited for (a bounded wait) until READY holds: http:PORT, tcp:PORT,
# unix:PATH or file:PATH. Sets SERVER_PID, the runner (stop_process it to
# stop the server and all it started), and SERVER_MAIN_PID, the server's own
# process. Returns 1, the server's log shown, when it did not become ready.
#   run_server LOG READY -- COMMAND...
run_server() {
    local log=$1 ready=$2 note
    shift 3
    [ -x "${SERVER_RUN:-}" ] || fail "SERVER_RUN names no server runner (the build's orvak_test_server)"
    note=$(mktemp -u "${TMPDIR:-/tmp}/orvak-server.XXXXXX")
    "$SERVER_RUN" --log "$log" --ready "$ready" --note "$note" -- "$@" 9>&- &
    SERVER_PID=$!
    until [ -s "$note" ]; do
        if ! kill -0 "$SERVER_PID" 2>/dev/null; then
            wait "$SERVER_PID" 2>/dev/null || true
            SERVER_PID=
            SERVER_MAIN_PID=
            return 1
        fi
        sleep 0.05
    done
    # shellcheck disable=SC2034 # for the caller
    SERVER_MAIN_PID=$(cat "$note")
    rm -f "$note"
}

# run_server on a free port of 127.0.0.1, answering HTTP, tried again on
# another port when the server fails to start (the port may have been taken
# in between): WRITER PORT writes the server's configuration for the port
# before each try. Sets SERVER_PORT as well.
#   run_on_free_port LOG WRITER -- COMMAND...
run_on_free_port() {
    local log=$1 writer=$2 attempt
    shift 3
    for attempt in 1 2 3 4 5; do
        SERVER_PORT=$(free_port)
        "$writer" "$SERVER_PORT"
        run_server "$log" "http:$SERVER_PORT" -- "$@" && return 0
        echo "$1 did not start on port $SERVER_PORT (attempt $attempt)" >&2
    done
    return 1
}

# Start a server in the background on a free port of 127.0.0.1: the frame
# TEMPLATE filled into CONF with ORVAK_PORT and the further NAME=VALUE
# settings, then COMMAND (the words after --), its output appended to LOG.
# Sets SERVER_PID and SERVER_PORT.
#   start_server LOG TEMPLATE CONF [NAME=VALUE...] -- COMMAND...
start_server() {
    local log=$1 template=$2 conf=$3
    shift 3
    local settings=()
    while [ "$1" != -- ]; do
        settings+=("$1")
        shift
    done
    shift
    # shellcheck disable=SC2317 # called by run_on_free_port
    fill_frame() { orvak_fill "$template" "$conf" "ORVAK_PORT=$1" "${settings[@]}" || fail "cannot fill $template"; }
    run_on_free_port "$log" fill_frame -- "$@" || fail "$1 does not start"
}

# start_server for lighttpd: the frame `$1` written into folder `$2`, with
# the further NAME=VALUE settings; sets LIGHTTPD_PID and LIGHTTPD_PORT, and
# LIGHTTPD_MAIN_PID (lighttpd's own process).
#   start_lighttpd TEMPLATE DIR [NAME=VALUE...]
start_lighttpd() {
    local template=$1 dir=$2
    shift 2
    start_server "$dir/lighttpd.log" "$template" "$dir/lighttpd.conf" "$@" -- \
        "$LIGHTTPD" -D -f "$dir/lighttpd.conf"
    # shellcheck disable=SC2034 # for the caller
    LIGHTTPD_PID=$SERVER_PID
    # shellcheck disable=SC2034 # for the caller
    LIGHTTPD_PORT=$SERVER_PORT
    # shellcheck disable=SC2034 # for the caller
    LIGHTTPD_MAIN_PID=$SERVER_MAIN_PID
}

stop_process() {
    local pid=${1:-}
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
}

# GET or POST through curl; prints the status line's code, then the body, into
# files "$1.status" and "$1.body". Extra arguments go to curl.
http() {
    local out=$1
    shift
    local status=0
    curl -s --max-time 30 -o "$out.body" -D "$out.headers" -w '%{http_code}' "$@" >"$out.status" || status=$?
    [ "$status" = 0 ] || fail "curl $* did not complete (curl's status $status)"
}

# The number of table rows of a page (header row included).
table_rows() {
    grep -c '^<TR>' "$1" || true
}

# A build of the checkout for installing under `prefix`, in folder `dir`,
# without the test suite: the paths the installed files name are fixed when
# configuring. The same compiler, sanitizer setting and build type as the
# test's own build (BUILD_CC, BUILD_CXX, BUILD_SANITIZE, BUILD_TYPE); its
# output goes to `log`.
#   build_for_prefix PREFIX DIR LOG
build_for_prefix() {
    local prefix=$1 dir=$2 log=$3
    cmake -S "$SOURCE_FOLDER" -B "$dir" -DCMAKE_INSTALL_PREFIX="$prefix" -DORVAK_TESTS=OFF \
        ${BUILD_CC:+-DCMAKE_C_COMPILER="$BUILD_CC"} ${BUILD_CXX:+-DCMAKE_CXX_COMPILER="$BUILD_CXX"} \
        -DORVAK_SANITIZE="${BUILD_SANITIZE:-OFF}" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >"$log" 2>&1 &&
        cmake --build "$dir" -j8 >>"$log" 2>&1 || {
        tail -n 40 "$log" >&2
        fail "building for the prefix $prefix"
    }
}

# Every file of a component under the prefix, relative to it, and of the
# configuration under its folder (etc). The folders come from the build
# (INSTALL_* settings of the test); the CMake package's targets file is
# named by the build type (BUILD_TYPE unless given).
#   prefix_files runtime|dev [BUILD_TYPE]
prefix_files() {
    local build_type_lower
    build_type_lower=$(printf '%s' "${2:-$BUILD_TYPE}" | tr '[:upper:]' '[:lower:]')
    case "$1" in
        runtime)
            printf '%s\n' \
                "$INSTALL_CGIDIR/orvak3" \
                "$INSTALL_BINDIR/orvak3" \
                "$INSTALL_MODULEDIR/orvak_mapi_smtp.so" \
                "$INSTALL_MANDIR/man1/orvak3.1.gz" \
                "$INSTALL_DATADIR/customers.sql" \
                "$INSTALL_DATADIR/orvak.db" \
                "$INSTALL_DATADIR/www/index.html" \
                "$INSTALL_DATADIR/www/search.html" \
                "$INSTALL_SYSTEMDDIR/orvak3-fastcgi.service" \
                "$INSTALL_SYSTEMDDIR/orvak3-fastcgi.socket" \
                "share/doc/orvak3/changelog.gz" \
                "share/doc/orvak3/copyright"
            ;;
        dev)
            printf '%s\n' \
                "$INSTALL_INCLUDEDIR/orvak3/cgi/fastcgi.h" \
                "$INSTALL_INCLUDEDIR/orvak3/cgi/html.h" \
                "$INSTALL_INCLUDEDIR/orvak3/cgi/input.h" \
                "$INSTALL_INCLUDEDIR/orvak3/cgi/mail.h" \
                "$INSTALL_INCLUDEDIR/orvak3/cgi/request.h" \
                "$INSTALL_LIBDIR/liborvak_cgi.a" \
                "$INSTALL_LIBDIR/liborvak_fastcgi.a" \
                "$INSTALL_LIBDIR/liborvak_mail.a" \
                "$INSTALL_LIBDIR/liborvak_module.a" \
                "$INSTALL_LIBDIR/pkgconfig/orvak_cgi.pc" \
                "$INSTALL_LIBDIR/pkgconfig/orvak_fastcgi.pc" \
                "$INSTALL_LIBDIR/pkgconfig/orvak_mail.pc" \
                "$INSTALL_LIBDIR/cmake/orvak_cgi/orvak_cgiConfig.cmake" \
                "$INSTALL_LIBDIR/cmake/orvak_cgi/orvak_cgiConfigVersion.cmake" \
                "$INSTALL_LIBDIR/cmake/orvak_cgi/orvak_cgiTargets.cmake" \
                "$INSTALL_LIBDIR/cmake/orvak_cgi/orvak_cgiTargets-$build_type_lower.cmake" \
                "$INSTALL_MANDIR/man3/orvak_cgi.3.gz" \
                "share/doc/liborvak-cgi-dev/changelog.gz" \
                "share/doc/liborvak-cgi-dev/copyright" \
                "share/doc/liborvak-cgi-dev/examples/contact/CMakeLists.txt" \
                "share/doc/liborvak-cgi-dev/examples/contact/contact.cpp"
            ;;
        *) fail "prefix_files: no component $1" ;;
    esac
}
conf_files() {
    printf '%s\n' \
        orvak3/odbc.ini \
        orvak3/odbcinst.ini \
        apache2/conf-available/orvak3.conf \
        lighttpd/conf-available/50-orvak3.conf \
        nginx/snippets/orvak3.conf \
        nginx/snippets/orvak3-fastcgi.conf
}

# Every file an installation holds, sorted:
#   expected_files tree              a plain install, relative to its prefix
#                                    (configuration in etc, the database in
#                                    var/lib)
#   expected_files orvak3            the package, relative to / (the units
#                                    in lib/systemd/system, where Debian 12
#                                    keeps a package's units; the user in
#                                    sysusers.d)
#   expected_files liborvak-cgi-dev  the library's package, relative to /
#                                    (built with the build type None)
expected_files() {
    case "$1" in
        tree)
            {
                prefix_files runtime
                prefix_files dev
                conf_files | sed 's|^|etc/|'
                echo var/lib/orvak3/orvak.db
            } | LC_ALL=C sort
            ;;
        orvak3 | liborvak-cgi-dev)
            local component=runtime
            [ "$1" = orvak3 ] || component=dev
            {
                prefix_files "$component" None | sed -e 's|^|usr/|' -e "s|^usr/$INSTALL_SYSTEMDDIR/|lib/systemd/system/|"
                if [ "$1" = orvak3 ]; then
                    conf_files | sed 's|^|etc/|'
                    echo usr/lib/sysusers.d/orvak3.conf
                fi
                echo "usr/share/doc/$1/changelog.Debian.gz"
                echo "usr/share/lintian/overrides/$1"
            } | LC_ALL=C sort
            ;;
        *) fail "expected_files: no kind $1" ;;
    esac
}

# The text files an installation fills in with its own paths, relative to
# the root the tree is under, for prefix `prefix` with configuration in
# `etc` and the units in `units`.
#   filled_files PREFIX ETC UNITS
filled_files() {
    local prefix=$1 etc=$2 units=$3
    conf_files | sed "s|^|$etc/|"
    printf '%s\n' "$units/orvak3-fastcgi.service" "$units/orvak3-fastcgi.socket"
}

# Check that the filled-in files of the tree at `root` name the installation
# of prefix `prefix` (configuration in `etc`, variable data in `var`) and no
# other location (`forbidden`, e.g. a staging folder, must not appear); the
# units are in `units` (the prefix's folder unless given).
#   check_filled_paths ROOT PREFIX ETC VAR FORBIDDEN [UNITS]
check_filled_paths() {
    local root=$1 prefix=$2 etc=$3 var=$4 forbidden=$5 f server
    local units=${6:-$prefix/$INSTALL_SYSTEMDDIR}
    while read -r f; do
        [ -f "$root$f" ] || fail "no file $f"
        if grep -q "$forbidden" "$root$f"; then
            fail "$f names $forbidden"
        fi
    done < <(filled_files "$prefix" "$etc" "$units")
    grep -qx "Database=$var/lib/orvak3/orvak.db" "$root$etc/orvak3/odbc.ini" ||
        fail "odbc.ini does not name the installed database"
    grep -q "^Driver=/" "$root$etc/orvak3/odbcinst.ini" || fail "odbcinst.ini names no driver file"
    for server in apache2/conf-available/orvak3.conf lighttpd/conf-available/50-orvak3.conf \
        nginx/snippets/orvak3.conf; do
        grep -q "$prefix/$INSTALL_CGIDIR/orvak3" "$root$etc/$server" ||
            fail "$server does not name the installed program"
        grep -q "$etc/orvak3/odbc.ini" "$root$etc/$server" || fail "$server does not name the data source"
    done
    for server in apache2/conf-available/orvak3.conf lighttpd/conf-available/50-orvak3.conf \
        nginx/snippets/orvak3.conf nginx/snippets/orvak3-fastcgi.conf; do
        grep -q "$prefix/$INSTALL_DATADIR/www" "$root$etc/$server" ||
            fail "$server does not serve the search form"
    done
    grep -qx "ExecStart=/usr/bin/multiwatch .* -- $prefix/$INSTALL_CGIDIR/orvak3" \
        "$root$units/orvak3-fastcgi.service" || fail "the service does not run the program"
    grep -qx "Environment=ODBCINI=$etc/orvak3/odbc.ini" "$root$units/orvak3-fastcgi.service" ||
        fail "the service does not name the data source"
    pass "filled-in files name $prefix, $etc and $var"
}

# The manual pages: compressed as Debian wants them, and clean under
# mandoc's checks.
#   check_manual_pages FOLDER  (the installed man folder)
check_manual_pages() {
    local folder=$1 page found=0 findings
    while IFS= read -r page; do
        found=$((found + 1))
        gzip -t "$page" || fail "$page is no gzip file"
        # Every finding fails, style included (mandoc -Tlint's own level).
        findings=$(zcat "$page" | mandoc -Tlint 2>&1) || fail "mandoc -Tlint $page: $findings"
        [ -z "$findings" ] || fail "mandoc -Tlint $page: $findings"
    done < <(find "$folder" -type f)
    [ "$found" -gt 0 ] || fail "no manual page in $folder"
    if find "$folder" -type f ! -name '*.gz' | grep .; then
        fail "uncompressed manual pages"
    fi
    pass "manual pages compressed and clean under mandoc -Tlint ($found)"
}

# The installed program answers a listing through the installed data source:
# as many table rows as the installed database has customers of `state`.
expected_rows() {
    local db=$1 state=$2
    sqlite3 -readonly "$db" "SELECT COUNT(*) + 1 FROM \"Customers\" WHERE \"StateOrProvince\" = '$state';"
}

# No file of the tree at `root` (binaries included) names the build folder
# or the source folder, in either spelling (as given, or with links
# resolved): an installed file must not depend on the build being kept. A
# sanitizer build's objects keep the names of their source files for the
# sanitizers' reports (clang applies no prefix map to them), so there
# (SANITIZED set) only the build folder is checked.
check_no_build_paths() {
    local root=$1 folder spelling found folders=("${BUILD_FOLDER:-}")
    [ -n "${SANITIZED:-}" ] || folders+=("${SOURCE_FOLDER:-}")
    for folder in "${folders[@]}"; do
        [ -n "$folder" ] || fail "check_no_build_paths needs BUILD_FOLDER and SOURCE_FOLDER"
        for spelling in "$folder" "$(realpath "$folder")"; do
            found=$(grep -rlaF -- "$spelling" "$root" || true)
            [ -z "$found" ] || fail "installed files name $spelling: $found"
        done
    done
    pass "no installed file names ${folders[*]}"
}

# The installed mail sender names the module folder of the installation at
# `prefix`, and no other one (the staging folder `forbidden`, say).
check_mail_module_folder() {
    local root=$1 prefix=$2 forbidden=${3:-} archive
    archive=$root/$INSTALL_LIBDIR/liborvak_mail.a
    # grep reads to the end (no -q), so that strings never dies of SIGPIPE
    # and fails the pipeline under pipefail.
    strings -a "$archive" | grep -xF "$prefix/$INSTALL_MODULEDIR" >/dev/null ||
        fail "liborvak_mail.a does not name $prefix/$INSTALL_MODULEDIR"
    if [ -n "$forbidden" ] && strings -a "$archive" | grep -F "$forbidden" >/dev/null; then
        fail "liborvak_mail.a names $forbidden"
    fi
    pass "the installed mail sender names $prefix/$INSTALL_MODULEDIR"
}
