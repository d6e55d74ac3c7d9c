#!/usr/bin/env bash
# The contact form example, built from a copy outside the tree against a
# staging installation only (once with its CMake package, once with its
# pkg-config files), installed beside the listing program so that the mail
# sender finds its transport without a setting, served by lighttpd and driven
# in headless Chromium (puppeteer-core) while aiosmtpd records the mail.
#
#   contact_test.sh BUILD_DIR EXAMPLE_SOURCE
# Settings (from ctest): LIGHTTPD, PYTHON (with aiosmtpd), SMTP_RECORDER,
# CHROMIUM, NODE, NODE_MODULES (holding puppeteer-core), INSTALL_* folders,
# EXAMPLE_CXX and EXAMPLE_FLAGS (optional: the compiler for the example, and
# flags to compile and link it with).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/install/common.sh disable=SC1091
. "$here/common.sh"

build=$1
example=$2
work=$(mktemp -d)
LIGHTTPD_PID=
RECORDER_PID=
cleanup() {
    stop_process "$LIGHTTPD_PID"
    stop_process "$RECORDER_PID"
    rm -rf "$work"
}
trap cleanup EXIT

[ -x "$CHROMIUM" ] || fail "Chromium not found (scripts/setup --test installs the Debian package chromium)"
[ -f "$NODE_MODULES/puppeteer-core/package.json" ] ||
    fail "puppeteer-core is not in $NODE_MODULES (scripts/setup --test installs it with npm)"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log" >&2
    fail "cmake --install"
}

# A copy of the example, so nothing of the source tree is within reach.
cp -r "$example" "$work/contact"
log=$work/example.log
build_example() {
    local folder=$1
    shift
    # EXAMPLE_FLAGS: what a sanitizer build of the library needs its users
    # to compile and link with.
    cmake -S "$work/contact" -B "$work/$folder" -DCONTACT_WERROR=ON \
        ${EXAMPLE_CXX:+-DCMAKE_CXX_COMPILER="$EXAMPLE_CXX"} \
        -DCMAKE_CXX_FLAGS="${EXAMPLE_FLAGS:-}" -DCMAKE_EXE_LINKER_FLAGS="${EXAMPLE_FLAGS:-}" \
        "$@" >>"$log" 2>&1 || return 1
    cmake --build "$work/$folder" >>"$log" 2>&1
}
if ! build_example build-cmake -DCMAKE_PREFIX_PATH="$prefix" \
    -Dorvak_cgi_DIR="$prefix/$INSTALL_LIBDIR/cmake/orvak_cgi"; then
    cat "$log" >&2
    fail "building the example with find_package(orvak_cgi)"
fi
if ! PKG_CONFIG_LIBDIR="$prefix/$INSTALL_LIBDIR/pkgconfig" build_example build-pc -DCONTACT_USE_PKG_CONFIG=ON; then
    cat "$log" >&2
    fail "building the example with pkg-config"
fi
pass "example built against the staging installation (CMake package and pkg-config)"

# Both builds show the form.
for variant in build-cmake build-pc; do
    env -i REQUEST_METHOD=GET QUERY_STRING= SCRIPT_NAME=/cgi-bin/contact \
        "$work/$variant/orvak3-contact" >"$work/$variant.html"
    grep -q '<FORM ACTION="/cgi-bin/contact" METHOD=POST>' "$work/$variant.html" ||
        fail "$variant: $(head -c 300 "$work/$variant.html")"
done
pass "both builds write the form"

cmake --install "$work/build-cmake" --prefix "$prefix" >>"$log" 2>&1 || {
    cat "$log" >&2
    fail "installing the example"
}
program=$prefix/$INSTALL_CGIDIR/orvak3-contact
[ -x "$program" ] || fail "the example is not installed as $program"

mkdir -p "$work/smtp" "$work/run" "$work/www" "$work/profile"
"$PYTHON" "$SMTP_RECORDER" "$work/smtp" >"$work/smtp.log" 2>&1 &
RECORDER_PID=$!
wait_for_file "$work/smtp/port" 30 || {
    cat "$work/smtp.log" >&2
    fail "the SMTP recorder did not start"
}
smtp_port=$(cat "$work/smtp/port")

export CONTACT_TO=sales@example.test CONTACT_FROM=web@example.test
# No ORVAK_MAIL_MODULE: the installed program finds the installed module.
cat >"$work/lighttpd.conf.in" <<EOF
server.modules = ("mod_access", "mod_alias", "mod_setenv", "mod_cgi")
server.bind = "127.0.0.1"
server.port = @PORT@
server.document-root = "$work/www"
server.pid-file = "$work/run/lighttpd.pid"
server.upload-dirs = ("$work/run")
\$HTTP["url"] == "/cgi-bin/contact" {
    alias.url = ("/cgi-bin/contact" => "$program")
    cgi.assign = ("" => "")
    setenv.add-environment = (
        "ORVAK_CONTACT_TO" => "$CONTACT_TO",
        "ORVAK_SMTP_URL" => "smtp://127.0.0.1:$smtp_port",
        "ORVAK_SMTP_FROM" => "$CONTACT_FROM",
        "ORVAK_SMTP_TIMEOUT" => "10",
    )
    setenv.set-response-header = ("Content-Type" => "text/html; charset=utf-8")
}
EOF
start_lighttpd "$work/lighttpd.conf.in" "$work/run"
url=http://127.0.0.1:$LIGHTTPD_PORT/cgi-bin/contact

status=0
HOME=$work/profile XDG_CONFIG_HOME=$work/profile/config XDG_CACHE_HOME=$work/profile/cache \
    NODE_PATH=$NODE_MODULES timeout --kill-after=10 120 \
    "$NODE" "$here/contact_browser.cjs" "$url" "$work/smtp" "$work/profile/chromium" || status=$?
if [ "$status" != 0 ]; then
    echo "--- lighttpd and program log" >&2
    cat "$work/run/lighttpd.log" >&2
    echo "--- SMTP events" >&2
    cat "$work/smtp/events" >&2 2>/dev/null || true
    fail "the browser checks (status $status)"
fi
echo "all checks passed"
