#!/usr/bin/env bash
# The contact form example, built from a copy outside the tree against a
# staging installation standing for /usr (once with its CMake package, once
# with its pkg-config files) and installed under other prefixes standing for
# /usr/local, where no transport module lies: the installed mail sender
# finds the module of its own installation without ORVAK_MAIL_MODULE. Each
# build sends a message as a CGI program and serves persistently under
# lighttpd's mod_fastcgi; the CMake build is driven in headless Chromium
# (puppeteer-core) in both run modes while aiosmtpd records the mail.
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

# (BUILD_DIR, $1: the build the tests run from; the library is a build of
# its own.)
example=$2
work=$(mktemp -d)
LIGHTTPD_PID=
RECORDER_PIDS=()
cleanup() {
    stop_process "$LIGHTTPD_PID"
    local pid
    for pid in "${RECORDER_PIDS[@]}"; do
        stop_process "$pid"
    done
    rm -rf "$work"
}
trap cleanup EXIT
# Whatever the caller has set, the pages here run without it.
unset ORVAK_MAIL_MODULE

[ -x "$CHROMIUM" ] || fail "Chromium not found (scripts/setup --test installs the Debian package chromium)"
[ -f "$NODE_MODULES/puppeteer-core/package.json" ] ||
    fail "puppeteer-core is not in $NODE_MODULES (scripts/setup --test installs it with npm)"

# The library, standing for /usr: a build for that prefix, installed.
usr=$work/usr
build_for_prefix "$usr" "$work/library-build" "$work/library-build.log"
cmake --install "$work/library-build" >"$work/install.log" || {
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
        "$@" >"$work/$folder.log" 2>&1 || return 1
    cmake --build "$work/$folder" >>"$work/$folder.log" 2>&1
}
if ! build_example build-cmake -DCMAKE_PREFIX_PATH="$usr" \
    -Dorvak_cgi_DIR="$usr/$INSTALL_LIBDIR/cmake/orvak_cgi"; then
    cat "$work/build-cmake.log" >&2
    fail "building the example with find_package(orvak_cgi)"
fi
# The staging installation first, then the system's folders.
pc_path=$usr/$INSTALL_LIBDIR/pkgconfig:$(pkg-config --variable=pc_path pkg-config)
if ! PKG_CONFIG_LIBDIR=$pc_path build_example build-pc -DCONTACT_USE_PKG_CONFIG=ON; then
    cat "$work/build-pc.log" >&2
    fail "building the example with pkg-config"
fi
for variant in build-cmake build-pc; do
    grep -qF -- "-- Mail transport module folder: " "$work/$variant.log" ||
        fail "$variant: the module folder is not reported"
    reported=$(sed -n 's/^-- Mail transport module folder: //p' "$work/$variant.log")
    [ "$(realpath -m "$reported")" = "$(realpath "$usr/$INSTALL_MODULEDIR")" ] ||
        fail "$variant: the package names the module folder '$reported'"
done
pass "example built against the staging installation (CMake package and pkg-config)"

# Both builds show the form.
for variant in build-cmake build-pc; do
    env -i REQUEST_METHOD=GET QUERY_STRING= SCRIPT_NAME=/cgi-bin/contact \
        "$work/$variant/orvak3-contact" >"$work/$variant.html"
    grep -q '<FORM ACTION="/cgi-bin/contact" METHOD=POST>' "$work/$variant.html" ||
        fail "$variant: $(head -c 300 "$work/$variant.html")"
done
pass "both builds write the form"

# Each build installed under a prefix of its own, standing for /usr/local.
declare -A program
for variant in cmake pc; do
    cmake --install "$work/build-$variant" --prefix "$work/local-$variant" >>"$log" 2>&1 || {
        cat "$log" >&2
        fail "installing the $variant build of the example"
    }
    program[$variant]=$work/local-$variant/$INSTALL_CGIDIR/orvak3-contact
    [ -x "${program[$variant]}" ] || fail "the example is not installed as ${program[$variant]}"
    if find "$work/local-$variant" -name 'orvak_mapi_smtp*' | grep .; then
        fail "a transport module lies under the page's prefix"
    fi
done

# A recording SMTP server in folder $1; sets RECORDER_PORT.
start_recorder() {
    local folder=$1
    mkdir -p "$folder"
    run_server "$folder.log" "file:$folder/port" -- "$PYTHON" "$SMTP_RECORDER" "$folder" ||
        fail "the SMTP recorder did not start"
    RECORDER_PIDS+=("$SERVER_PID")
    RECORDER_PORT=$(cat "$folder/port")
}

export CONTACT_TO=sales@example.test CONTACT_FROM=web@example.test
body='Name=Mia&Email=mia%40example.test&Subject=Chairs&Message=Fifty+chairs'

# One POST to an installed page as a CGI run with the settings a server
# gives, no ORVAK_MAIL_MODULE among them; the page goes to file $1.
post_as_cgi() {
    local out=$1 page=$2 smtp_port=$3
    env -i GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=POST SCRIPT_NAME=/cgi-bin/contact \
        CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} \
        ORVAK_CONTACT_TO="$CONTACT_TO" ORVAK_SMTP_URL="smtp://127.0.0.1:$smtp_port" \
        ORVAK_SMTP_FROM="$CONTACT_FROM" ORVAK_SMTP_TIMEOUT=10 \
        ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
        "$page" <<<"$body" >"$out"
}

# Each installed build sends through the library's own module, and only
# through it: with the library's module folder moved away there is none.
start_recorder "$work/smtp-direct"
direct_port=$RECORDER_PORT
sent=0
for variant in cmake pc; do
    post_as_cgi "$work/direct-$variant.html" "${program[$variant]}" "$direct_port"
    grep -q '<P ID="outcome">Outcome 0: ' "$work/direct-$variant.html" ||
        fail "$variant build, CGI run: $(head -c 600 "$work/direct-$variant.html")"
    sent=$((sent + 1))
    [ -f "$work/smtp-direct/message-$sent.eml" ] || fail "$variant build, CGI run: no message recorded"
    grep -qx 'Contact form: Chairs (mia@example.test)' "$work/smtp-direct/message-$sent.subject" ||
        fail "$variant build, CGI run: subject $(cat "$work/smtp-direct/message-$sent.subject")"
done
mv "$usr/$INSTALL_MODULEDIR" "$work/moved-modules"
post_as_cgi "$work/direct-moved.html" "${program[cmake]}" "$direct_port"
mv "$work/moved-modules" "$usr/$INSTALL_MODULEDIR"
grep -q '<P ID="outcome">Outcome 3: ' "$work/direct-moved.html" ||
    fail "without the library's module folder: $(head -c 600 "$work/direct-moved.html")"
pass "both builds under another prefix send through the library's own module, without ORVAK_MAIL_MODULE"

# lighttpd: the CMake build as a CGI program at /cgi-bin/contact and as a
# persistent FastCGI responder at /fcgi-bin/contact, the pkg-config build
# persistent at /fcgi-bin/contact-pc. A CGI run gets the mail settings with
# the request; a worker has them in its own environment (bin-environment).
start_recorder "$work/smtp-cgi"
cgi_port=$RECORDER_PORT
start_recorder "$work/smtp-fcgi"
fcgi_port=$RECORDER_PORT
mkdir -p "$work/run" "$work/www" "$work/profile"
fastcgi_block() {
    local url=$1 name=$2 page=$3 smtp_port=$4
    cat <<EOF
\$HTTP["url"] == "$url" {
    setenv.add-environment = ("ORVAK_CONTACT_TO" => "$CONTACT_TO")
    fastcgi.server = ("$url" => ((
        "socket" => "$work/run/$name.socket",
        "bin-path" => "$page",
        "check-local" => "disable",
        "min-procs" => 1,
        "max-procs" => 1,
        "bin-environment" => (
            "ORVAK_SMTP_URL" => "smtp://127.0.0.1:$smtp_port",
            "ORVAK_SMTP_FROM" => "$CONTACT_FROM",
            "ORVAK_SMTP_TIMEOUT" => "10",
        ),
        "bin-copy-environment" => ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"),
    )))
}
EOF
}
{
    cat <<EOF
server.modules = ("mod_access", "mod_alias", "mod_setenv", "mod_cgi", "mod_fastcgi")
server.bind = "127.0.0.1"
server.port = @ORVAK_PORT@
server.document-root = "$work/www"
server.pid-file = "$work/run/lighttpd.pid"
server.upload-dirs = ("$work/run")
\$HTTP["url"] == "/cgi-bin/contact" {
    alias.url = ("/cgi-bin/contact" => "${program[cmake]}")
    cgi.assign = ("" => "")
    setenv.add-environment = (
        "ORVAK_CONTACT_TO" => "$CONTACT_TO",
        "ORVAK_SMTP_URL" => "smtp://127.0.0.1:$cgi_port",
        "ORVAK_SMTP_FROM" => "$CONTACT_FROM",
        "ORVAK_SMTP_TIMEOUT" => "10",
    )
}
EOF
    fastcgi_block /fcgi-bin/contact contact "${program[cmake]}" "$fcgi_port"
    fastcgi_block /fcgi-bin/contact-pc contact-pc "${program[pc]}" "$direct_port"
} >"$work/lighttpd.conf.in"
start_lighttpd "$work/lighttpd.conf.in" "$work/run"
base=http://127.0.0.1:$LIGHTTPD_PORT

# The workers lighttpd started for `page`: its children running that file.
workers() {
    local page=$1 pid
    for pid in $(pgrep -P "$LIGHTTPD_MAIN_PID" || true); do
        if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$page" ]; then
            echo "$pid"
        fi
    done
}

browse() {
    local url=$1 recorder=$2 profile=$3 status=0
    HOME=$work/profile XDG_CONFIG_HOME=$work/profile/config XDG_CACHE_HOME=$work/profile/cache \
        NODE_PATH=$NODE_MODULES timeout --kill-after=10 120 \
        "$NODE" "$here/contact_browser.cjs" "$url" "$recorder" "$profile" || status=$?
    if [ "$status" != 0 ]; then
        echo "--- lighttpd and program log" >&2
        cat "$work/run/lighttpd.log" >&2
        echo "--- SMTP events" >&2
        cat "$recorder/events" >&2 2>/dev/null || true
        fail "the browser checks at $url (status $status)"
    fi
}

echo "--- CGI run"
browse "$base/cgi-bin/contact" "$work/smtp-cgi" "$work/profile/chromium-cgi"

# The same checks on the persistent worker, which stays the one process
# that answers them all.
echo "--- persistent run"
http "$work/warm" "$base/fcgi-bin/contact"
[ "$(cat "$work/warm.status")" = 200 ] || fail "persistent run: status $(cat "$work/warm.status")"
before=$(workers "${program[cmake]}")
[ "$(wc -w <<<"$before")" = 1 ] || fail "persistent run: workers '$before'"
browse "$base/fcgi-bin/contact" "$work/smtp-fcgi" "$work/profile/chromium-fcgi"
after=$(workers "${program[cmake]}")
[ "$after" = "$before" ] || fail "persistent run: worker $before was replaced by '$after'"
pass "one persistent worker ($before) answered every request of the browser checks"

# The pkg-config build, persistent: the form, and a message sent.
http "$work/pc-form" "$base/fcgi-bin/contact-pc"
grep -q '<FORM ACTION="/fcgi-bin/contact-pc" METHOD=POST>' "$work/pc-form.body" ||
    fail "pkg-config build, persistent: $(head -c 300 "$work/pc-form.body")"
pc_worker=$(workers "${program[pc]}")
http "$work/pc-sent" --data "$body" "$base/fcgi-bin/contact-pc"
grep -q '<P ID="outcome">Outcome 0: ' "$work/pc-sent.body" ||
    fail "pkg-config build, persistent: $(head -c 600 "$work/pc-sent.body")"
sent=$((sent + 1))
[ -f "$work/smtp-direct/message-$sent.eml" ] || fail "pkg-config build, persistent: no message recorded"
if [ -z "$pc_worker" ] || [ "$(workers "${program[pc]}")" != "$pc_worker" ]; then
    fail "pkg-config build, persistent: the worker did not stay"
fi
pass "pkg-config build, persistent: form and message"
echo "all checks passed"
