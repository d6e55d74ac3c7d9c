# Helpers for the tests of the Debian packages; sourced after common.sh, not
# run. They install packages and change the web servers' Debian
# configuration, so they hold a lock that every checkout's package tests
# share, and put the configuration back as it was.
# shellcheck shell=bash
# The functions use the caller's temporary folder, $work, and set results
# for the caller (DEB_*, *_PID, *_PORT).
# shellcheck disable=SC2154,SC2034

# The packages of the checkout, made by scripts/package (dpkg-buildpackage
# from debian/) into folder `$2` (`$1`, the build folder, is not used: the
# package build is one of its own; extra arguments go to scripts/package);
# sets DEB_RUNTIME, DEB_DEV and DEB_DBGSYM to their files, DEB_CHANGES to
# the build's .changes (which names them and the source package) and
# DEB_VERSION to their version.
make_packages() {
    local out=$2 files
    shift 2
    "$SOURCE_FOLDER/scripts/package" "$@" "$out" >"$out.log" 2>&1 || {
        cat "$out.log" >&2
        fail "scripts/package $*"
    }
    files=$(cd "$out" && find . -maxdepth 1 -type f -name '*.deb' -printf '%P\n' | sort)
    DEB_RUNTIME=$(find "$out" -maxdepth 1 -name 'orvak3_*.deb')
    DEB_DEV=$(find "$out" -maxdepth 1 -name 'liborvak-cgi-dev_*.deb')
    DEB_DBGSYM=$(find "$out" -maxdepth 1 -name 'orvak3-dbgsym_*.deb')
    if [ "$(wc -l <<<"$files")" != 3 ] || [ -z "$DEB_RUNTIME" ] || [ -z "$DEB_DEV" ] || [ -z "$DEB_DBGSYM" ]; then
        fail "the package build made not exactly orvak3, liborvak-cgi-dev and orvak3-dbgsym: $files"
    fi
    DEB_CHANGES=$(find "$out" -maxdepth 1 -name 'orvak3_*.changes')
    [ -f "$DEB_CHANGES" ] || fail "the package build made no .changes"
    DEB_VERSION=$(dpkg-deb -f "$DEB_RUNTIME" Version)
}

# Root, the shared lock, and no orvak3 package of anyone else's on the
# machine; else the test is skipped (77).
take_package_lock() {
    if [ "$(id -u)" != 0 ]; then
        echo "skipped: installing the packages needs root"
        exit 77
    fi
    # One package test at a time on this machine, whichever checkout runs it.
    exec 9>/run/lock/orvak3-package-test.lock
    flock -w 900 9 || fail "another package test holds the lock"
    local package
    for package in orvak3 liborvak-cgi-dev orvak3-dbgsym; do
        if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qv '^not-installed$'; then
            echo "skipped: $package is on this machine already ($(dpkg-query -W -f='${db:Status-Status}' "$package")); the test leaves it alone"
            exit 77
        fi
    done
}

# dpkg with its arguments, waiting for its lock while other work on the
# machine (apt-get, another dpkg) holds it; dpkg 1.21 cannot wait itself.
dpkg_waiting() {
    local attempt status
    for ((attempt = 0; attempt < 300; attempt++)); do
        status=0
        dpkg "$@" >"$work/dpkg.log" 2>&1 || status=$?
        if [ "$status" = 0 ]; then
            return 0
        fi
        if ! grep -q 'lock' "$work/dpkg.log"; then
            cat "$work/dpkg.log" >&2
            return "$status"
        fi
        sleep 1
    done
    cat "$work/dpkg.log" >&2
    return 1
}

# apt-get install of package files; what it pulls in beside ours (missing
# dependencies, as apt-get plans it) goes into PULLED_IN, to be removed
# again afterwards. Only these: other work on the machine may install
# packages at the same time.
PULLED_IN=
apt_install_files() {
    local planned
    planned=$(apt-get install -s -o DPkg::Lock::Timeout=300 "$@" 2>/dev/null |
        awk '$1 == "Inst" && $2 != "orvak3" && $2 != "liborvak-cgi-dev" && $2 != "orvak3-dbgsym" {print $2}' |
        tr '\n' ' ')
    PULLED_IN="$PULLED_IN $planned"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$@" >"$work/apt.log" 2>&1 || {
        cat "$work/apt.log" >&2
        fail "apt-get install $*"
    }
}
remove_pulled_in() {
    if [ -n "${PULLED_IN// /}" ]; then
        echo "removing what the install pulled in: $PULLED_IN"
        # shellcheck disable=SC2086 # one package name a word
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -o DPkg::Lock::Timeout=300 $PULLED_IN >/dev/null
        PULLED_IN=
    fi
}

# The web servers' Debian configuration that the packages and the documented
# steps change (enabled modules, configurations and sites, the state
# apache2-maintscript-helper keeps), noted before and put back after.
SERVER_STATE_DIRS=(/etc/apache2/mods-enabled /etc/apache2/conf-enabled /etc/apache2/sites-enabled
    /etc/lighttpd/conf-enabled /etc/nginx/sites-enabled /etc/nginx/sites-available /var/lib/apache2)
note_server_state() {
    local dir
    for dir in "${SERVER_STATE_DIRS[@]}"; do
        [ -d "$dir" ] && find "$dir" \( -type f -o -type l \) -printf '%p\t%y\t%l\n'
    done | LC_ALL=C sort >"$work/server-state"
    mkdir -p "$work/server-state-files"
    for dir in "${SERVER_STATE_DIRS[@]}"; do
        if [ -d "$dir" ]; then
            tar -C / -cf - "${dir#/}" | tar -C "$work/server-state-files" -xf -
        fi
    done
}
restore_server_state() {
    [ -f "$work/server-state" ] || return 0
    local dir path
    for dir in "${SERVER_STATE_DIRS[@]}"; do
        [ -d "$dir" ] || continue
        find "$dir" \( -type f -o -type l \) -printf '%p\t%y\t%l\n'
    done | LC_ALL=C sort >"$work/server-state-now"
    # What is there now and was not: removed.
    while IFS=$'\t' read -r path _; do
        rm -f "$path"
    done < <(LC_ALL=C comm -13 "$work/server-state" "$work/server-state-now")
    # What was there and is gone or changed: back from the copy.
    while IFS=$'\t' read -r path _; do
        cp -a "$work/server-state-files$path" "$path"
    done < <(LC_ALL=C comm -23 "$work/server-state" "$work/server-state-now")
}

# The documented steps on the system's configuration pass the servers' own
# configuration tests: apache2ctl -t, nginx -t, lighttpd -tt (each reads the
# system's files and binds no port).
#   check_config_tests WHEN
check_config_tests() {
    local when=$1
    apache2ctl -t >"$work/apache-t.log" 2>&1 || {
        cat "$work/apache-t.log" >&2
        fail "$when: apache2ctl -t"
    }
    nginx -t >"$work/nginx-t.log" 2>&1 || {
        cat "$work/nginx-t.log" >&2
        fail "$when: nginx -t"
    }
    "$LIGHTTPD" -tt -f /etc/lighttpd/lighttpd.conf >"$work/lighttpd-t.log" 2>&1 || {
        cat "$work/lighttpd-t.log" >&2
        fail "$when: lighttpd -tt"
    }
    pass "$when: apache2ctl -t, nginx -t and lighttpd -tt pass on the system's configuration"
}

# The servers started below get the lock's descriptor (9) closed, so that
# nothing they leave running holds the lock.

# The system's servers, as their Debian configuration sets them up (enabled
# modules, configurations and sites), started through run_on_free_port on a
# loopback port of their own instead of every address's port 80, with run
# files in `dir`. Each sets its *_PID and *_PORT; stop them with
# stop_process. On a failure their error logs are shown.
start_system_server() { # NAME DIR ERROR_LOG WRITER -- COMMAND...
    local name=$1 dir=$2 error_log=$3 writer=$4
    shift 5
    if run_on_free_port "$dir/stderr.log" "$writer" -- "$@"; then
        printf -v "${name}_PID" '%s' "$SERVER_PID"
        printf -v "${name}_PORT" '%s' "$SERVER_PORT"
        return 0
    fi
    cat "$error_log" >&2 2>/dev/null || true
    return 1
}

# Apache: /etc/apache2/apache2.conf with the ports and sites left out.
APACHE_PID=
start_system_apache() {
    local dir=$1 extra=${2:-}
    # run/socks: where Debian's cgid.conf puts mod_cgid's socket.
    mkdir -p "$dir/run/socks" "$dir/log" "$dir/lock"
    # shellcheck disable=SC2317 # called by start_system_server
    write_apache_conf() {
        {
            printf 'Define APACHE_RUN_USER www-data\nDefine APACHE_RUN_GROUP www-data\n'
            printf 'Define APACHE_RUN_DIR %s\nDefine APACHE_PID_FILE %s\n' "$dir/run" "$dir/run/apache2.pid"
            printf 'Define APACHE_LOCK_DIR %s\nDefine APACHE_LOG_DIR %s\n' "$dir/lock" "$dir/log"
            printf 'ServerName 127.0.0.1\nMutex file:%s default\nListen 127.0.0.1:%s\n' "$dir/lock" "$1"
            grep -v -E '^(Include ports\.conf|IncludeOptional sites-enabled/)' /etc/apache2/apache2.conf
            printf 'DocumentRoot /var/www/html\n'
        } >"$dir/apache2.conf"
    }
    # shellcheck disable=SC2086 # extra: -D options, one a word
    start_system_server APACHE "$dir" "$dir/log/error.log" write_apache_conf -- \
        apache2 -d /etc/apache2 -f "$dir/apache2.conf" $extra -DFOREGROUND
}

# nginx: /etc/nginx/nginx.conf with the sites left out and the test's site
# `site` (a server block including the snippet, written by `write_site
# PORT`) in their place.
NGINX_PID=
start_system_nginx() {
    local dir=$1 site_writer=$2
    mkdir -p "$dir/tmp"
    chown www-data "$dir/tmp"
    ln -sfn /etc/nginx/fastcgi_params "$dir/fastcgi_params"
    ln -sfn /etc/nginx/snippets "$dir/snippets"
    # shellcheck disable=SC2317 # called by start_system_server
    write_nginx_conf() {
        local kind temp_paths=""
        "$site_writer" "$1"
        for kind in client_body fastcgi proxy uwsgi scgi; do
            temp_paths+="    ${kind}_temp_path $dir/tmp/$kind;\\n"
        done
        sed -e "s|^pid .*|pid $dir/nginx.pid;|" -e "s|^error_log .*|error_log $dir/error.log;|" \
            -e "s|access_log .*|access_log off;|" \
            -e 's|include /etc/nginx/sites-enabled/\*;|include /etc/nginx/sites-enabled/orvak3-test;|' \
            /etc/nginx/nginx.conf | awk -v extra="$temp_paths" '{ print } /^http \{/ { printf "%s", extra }' \
            >"$dir/nginx.conf"
        grep -q "include /etc/nginx/sites-enabled/orvak3-test;" "$dir/nginx.conf" || fail "nginx.conf: no sites line to replace"
    }
    start_system_server NGINX "$dir" "$dir/error.log" write_nginx_conf -- \
        nginx -p "$dir/" -c "$dir/nginx.conf" -g 'daemon off;'
}

# lighttpd: /etc/lighttpd/lighttpd.conf on a loopback port (its IPv6
# listener for every address left out), with every file enabled in
# /etc/lighttpd/conf-enabled.
LIGHTTPD_PID=
start_system_lighttpd() {
    local dir=$1
    # lighttpd opens its log as the user it changes to.
    mkdir -p "$dir/uploads"
    chown www-data "$dir" "$dir/uploads"
    # shellcheck disable=SC2317 # called by start_system_server
    write_lighttpd_conf() {
        sed -e "s|^server.port .*|server.port = $1\nserver.bind = \"127.0.0.1\"|" \
            -e "s|^server.pid-file .*|server.pid-file = \"$dir/lighttpd.pid\"|" \
            -e "s|^server.errorlog .*|server.errorlog = \"$dir/error.log\"|" \
            -e "s|^server.upload-dirs .*|server.upload-dirs = (\"$dir/uploads\")|" \
            -e '/use-ipv6.pl/d' /etc/lighttpd/lighttpd.conf >"$dir/lighttpd.conf"
        grep -q "^server.bind = \"127.0.0.1\"" "$dir/lighttpd.conf" || fail "lighttpd.conf: no port line to replace"
    }
    start_system_server LIGHTTPD "$dir" "$dir/error.log" write_lighttpd_conf -- \
        "$LIGHTTPD" -D -f "$dir/lighttpd.conf"
}

# The test's nginx site as the docs has it: a server block that includes
# a packaged snippet by a pattern. NGINX_SNIPPET names the snippet. The
# site sets limits of its own for the rest of it, which the snippet's must
# not clash with.
NGINX_SNIPPET=orvak3
write_nginx_site() {
    local port=$1
    cat >/etc/nginx/sites-available/orvak3-test <<END_OF_SITE
server {
    listen 127.0.0.1:$port;
    server_name orvak3-test;
    root /var/www/html;
    client_max_body_size 20m;
    client_body_timeout 60s;
    include snippets/${NGINX_SNIPPET}[.]conf;
}
END_OF_SITE
    ln -sfn ../sites-available/orvak3-test /etc/nginx/sites-enabled/orvak3-test
}

# Whether a unix socket at `path` takes connections.
socket_accepts() {
    python3 - "$1" <<'END_OF_PYTHON'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(2)
try:
    s.connect(sys.argv[1])
except OSError:
    sys.exit(1)
END_OF_PYTHON
}
