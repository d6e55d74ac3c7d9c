#!/usr/bin/env bash
# Every page of the modern style, made by the built programs as a web server
# would run them (the listing against a SQLite copy of the sample data, the
# contact form example built in the tree), checked by the Nu HTML checker
# and by axe-core in headless Chromium, with screenshots at 1280 and 390 px
# kept in the build folder and a check that at 390 px nothing is wider than
# the window. The paged listing is reached by following the first page's
# next link. Then the search form and the listing served by lighttpd, used
# in Chromium as a visitor would: a search, the sort links, every page
# forward and back, the way back to the form.
#
#   pages_test.sh BUILD_DIR
# Settings (from ctest): LISTING and CONTACT (the programs), SOURCE_FOLDER,
# NODE, CHROMIUM, JAVA, NODE_MODULES (puppeteer-core, axe-core, vnu-jar),
# LIGHTTPD, SERVER_RUN (the test support's server runner), ARTEFACTS (where
# the pages and screenshots are kept).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/install/common.sh disable=SC1091
. "$SOURCE_FOLDER/tests/e2e/install/common.sh"

[ -x "$CHROMIUM" ] || fail "Chromium not found (scripts/setup --test installs the Debian package chromium)"
[ -x "$JAVA" ] || fail "Java not found (scripts/setup --test installs default-jre-headless)"
vnu=$NODE_MODULES/vnu-jar/build/dist/vnu.jar
[ -f "$vnu" ] || fail "vnu-jar is not in $NODE_MODULES (scripts/setup --test installs it with npm)"
[ -f "$NODE_MODULES/axe-core/axe.min.js" ] || fail "axe-core is not in $NODE_MODULES"

work=$(mktemp -d)
LIGHTTPD_PID=
cleanup() {
    stop_process "$LIGHTTPD_PID"
    rm -rf "$work"
}
trap cleanup EXIT
pages=$ARTEFACTS/pages
rm -rf "$ARTEFACTS"
mkdir -p "$pages" "$ARTEFACTS/screenshots"

# The data source: the sample data in a database of the test's own.
sqlite3 -bail "$work/orvak.db" <"$SOURCE_FOLDER/data/customers.sql"
driver=$(orvak_sqlite_odbc_driver)
orvak_sqlite_data_source "$work" "$driver" "$work/orvak.db" >/dev/null
# One that cannot open: its database is missing, and the driver creates none.
orvak_sqlite_data_source "$work" "$driver" "$work/missing.db" odbc-missing.ini >/dev/null

# run NAME PROGRAM [VAR=value...] -- runs PROGRAM as a CGI program with the
# settings given and the modern style; the body of the response is kept as
# NAME.html. A request body comes from $body.
body=
run() {
    local name=$1 program=$2
    shift 2
    local response=$work/$name.response
    printf '%s' "$body" | env -i PATH="$PATH" GATEWAY_INTERFACE=CGI/1.1 SCRIPT_NAME=/cgi-bin/page \
        ODBCSYSINI="$work" ODBCINI="$work/odbc.ini" ORVAK_PAGE_STYLE=modern \
        ORVAK_SEARCH_URL=/search.html "$@" "$program" >"$response" 2>"$work/$name.err" ||
        fail "$name: the program failed: $(cat "$work/$name.err")"
    # The header stays the program's; the page is what follows the empty line.
    head -n 1 "$response" | grep -q '^Content-type: text/html' ||
        { head -n 1 "$response" | grep -q '^Status: ' && sed -n 2p "$response" | grep -q '^Content-type: text/html'; } ||
        fail "$name: no Content-type header: $(head -n 2 "$response")"
    sed '1,/^\r\?$/d' "$response" >"$pages/$name.html"
    grep -q '<!DOCTYPE html>' "$pages/$name.html" || fail "$name: not a modern page"
    body=
}
get() {
    local name=$1 program=$2 query=$3
    shift 3
    run "$name" "$program" REQUEST_METHOD=GET QUERY_STRING="$query" "$@"
}
post() {
    local name=$1 program=$2
    body=$3
    shift 3
    run "$name" "$program" REQUEST_METHOD=POST CONTENT_TYPE=application/x-www-form-urlencoded \
        CONTENT_LENGTH="${#body}" "$@"
}

get listing "$LISTING" ''
get state-listing "$LISTING" 'State=WA&OrderBy=CompanyName'
get paged-first "$LISTING" 'OrderBy=ContactLastName' ORVAK_PAGE_ROWS=10
# The next link of the first page, followed as a browser would.
next=$(sed -n 's/.*<a rel="next" href="?\([^"]*\)".*/\1/p' "$pages/paged-first.html" | sed 's/&amp;/\&/g')
[ -n "$next" ] || fail "the first page of ten rows has no next link"
get paged "$LISTING" "$next" ORVAK_PAGE_ROWS=10
grep -q 'rel="prev"' "$pages/paged.html" || fail "the second page has no previous link"
get empty "$LISTING" 'State=ZZ'
get error-database "$LISTING" '' ODBCINI="$work/odbc-missing.ini"
get error-page-rows "$LISTING" '' ORVAK_PAGE_ROWS=many
get error-position "$LISTING" 'After=12x' ORVAK_PAGE_ROWS=10
post error-input "$LISTING" 'a' CONTENT_TYPE=text/plain
cp "$SOURCE_FOLDER/web/search.html" "$pages/search.html"
get contact-form "$CONTACT" ''
post contact-sent "$CONTACT" 'Name=Mia&Email=mia%40example.test&Topic=Order&Subject=Chairs+%26+tables&Message=Hello%0D%0Athere&CallBack=checkbox' \
    ORVAK_CONTACT_TO=sales@example.test ORVAK_MAIL_MODULE="$work/no-transport.so"
post contact-blank "$CONTACT" 'Name=Mia&Email=&Subject=&Message=' ORVAK_CONTACT_TO=sales@example.test

# The Nu HTML checker: errors and warnings alike fail.
if ! "$JAVA" -jar "$vnu" --Werror --format gnu "$pages"/*.html >"$work/vnu.out" 2>&1; then
    cat "$work/vnu.out" >&2
    fail "the Nu HTML checker found problems"
fi
echo "ok: the Nu HTML checker finds every page clean ($(find "$pages" -name '*.html' | wc -l) pages)"

# axe-core, the screenshots and the narrow window, in Chromium.
NODE_PATH=$NODE_MODULES "$NODE" "$here/check_pages.cjs" "$pages" "$ARTEFACTS/screenshots" \
    "$work/profile" "$NODE_MODULES/axe-core/axe.min.js" || fail "the checks in Chromium"

# Served: the search form and the listing under lighttpd, ten rows a page.
mkdir -p "$work/www" "$work/run"
cp "$SOURCE_FOLDER/web/search.html" "$work/www/search.html"
cat >"$work/lighttpd.conf.in" <<EOF
server.modules = ("mod_access", "mod_alias", "mod_setenv", "mod_cgi")
server.bind = "127.0.0.1"
server.port = @ORVAK_PORT@
server.document-root = "$work/www"
server.pid-file = "$work/run/lighttpd.pid"
server.errorlog = "$work/run/error.log"
mimetype.assign = (".html" => "text/html; charset=utf-8")
\$HTTP["url"] == "/cgi-bin/orvak3" {
    alias.url = ("/cgi-bin/orvak3" => "$LISTING")
    cgi.assign = ("" => "")
    setenv.add-environment = (
        "ODBCSYSINI" => "$work",
        "ODBCINI" => "$work/odbc.ini",
        "ORVAK_PAGE_STYLE" => "modern",
        "ORVAK_PAGE_ROWS" => "10",
        "ORVAK_SEARCH_URL" => "/search.html",
    )
    setenv.set-response-header = ("Content-Type" => "text/html; charset=utf-8")
}
EOF
FAIL_LOGS="$work/run/lighttpd.log $work/run/error.log"
start_lighttpd "$work/lighttpd.conf.in" "$work/run"
NODE_PATH=$NODE_MODULES "$NODE" "$here/browse_listing.cjs" "http://127.0.0.1:$LIGHTTPD_PORT" \
    "$work/profile-served" "$NODE_MODULES/axe-core/axe.min.js" || fail "the served pages in Chromium"
