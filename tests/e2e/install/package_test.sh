#!/usr/bin/env bash
# The Debian packages built by debhelper from debian/ (scripts/package):
# orvak3, liborvak-cgi-dev and orvak3-dbgsym.
#
#   package_test.sh contents BUILD_DIR
#     their control fields and conffiles, that each holds exactly its files,
#     owned by root, that the binaries are stripped and hardened and their
#     debug information is in orvak3-dbgsym, the manual pages, copyright and
#     changelogs, that the installed files name /usr, /etc and /var and no
#     build or source folder, systemd-analyze verify on the units, and
#     lintian --pedantic with every tag shown: any tag fails
#   package_test.sh install BUILD_DIR
#     (root only) apt-get install of both packages; the data source and
#     the database are for the group orvak3 alone (the workers' user and
#     www-data): the program lists customers through /etc/orvak3 for them
#     and not for another user; Apache (the
#     configuration the package enabled), nginx (the snippet included in a
#     site) and lighttpd (lighty-enable-mod) configured as the docs say
#     pass their configuration tests and serve the listing and the search
#     form; a page of one's own and the shipped example built against
#     liborvak-cgi-dev; then after dpkg -r and again after dpkg --purge the
#     three still pass their tests and start, and nothing of the packages
#     is left but what each step keeps (the CGI module the install enabled
#     is disabled again by the purge)
#   package_test.sh upgrade BUILD_DIR
#     (root only) revision 1 installed, its configuration and database
#     edited, then revision 2 of the same build installed over it: the edits
#     stay, the program serves through them, and a database left readable
#     by every user (as earlier builds of the package made it) is given to
#     the group orvak3
# Install and upgrade are skipped (77) when not root or when a package of
# the name is installed already; they put the web servers' configuration
# back as it was.
# Settings (from ctest): BUILD_TYPE, BUILD_FOLDER, SOURCE_FOLDER, INSTALL_*
# folders, LIGHTTPD,
# EXAMPLE_CXX and EXAMPLE_FLAGS (the compiler for pages built against the
# package, and flags to compile and link them with).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/install/common.sh disable=SC1091
. "$here/common.sh"
# shellcheck source=tests/e2e/install/package_common.sh disable=SC1091
. "$here/package_common.sh"

mode=$1
build=$2
work=$(mktemp -d)
chmod 755 "$work"
installed_here=0
FCGIWRAP_PID=
cleanup() {
    stop_process "$APACHE_PID"
    stop_process "$NGINX_PID"
    stop_process "$LIGHTTPD_PID"
    if [ -n "$FCGIWRAP_PID" ]; then
        stop_process "$FCGIWRAP_PID"
        rm -f /run/fcgiwrap.socket
    fi
    # Leave the machine as it was, also when a check failed half-way.
    if [ "$installed_here" = 1 ]; then
        dpkg_waiting --purge orvak3-dbgsym liborvak-cgi-dev orvak3 || true
        remove_pulled_in || true
    fi
    rm -f /etc/nginx/sites-enabled/orvak3-test /etc/nginx/sites-available/orvak3-test
    rm -f /usr/lib/cgi-bin/orvak3-test-probe
    restore_server_state || true
    rm -rf "$work"
}
trap cleanup EXIT

# ---- contents ----
if [ "$mode" = contents ]; then
    make_packages "$build" "$work/package"
    arch=$(dpkg --print-architecture)
    maintainer=$(sed -n 's/^Maintainer: //p' "$SOURCE_FOLDER/debian/control")
    [ "$DEB_VERSION" = "$(sed -n 's/^project(orvak3 VERSION \([0-9.]*\).*/\1/p' "$SOURCE_FOLDER/CMakeLists.txt")-1" ] ||
        fail "version $DEB_VERSION"
    for deb in "$DEB_RUNTIME" "$DEB_DEV" "$DEB_DBGSYM"; do
        [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb: architecture"
        [ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] || fail "$deb: maintainer $(dpkg-deb -f "$deb" Maintainer)"
        # (dpkg leaves the field out where it is the package's name.)
        source=$(dpkg-deb -f "$deb" Source)
        [ "${source:-$(dpkg-deb -f "$deb" Package)}" = orvak3 ] || fail "$deb: source"
        [ "$(dpkg-deb -f "$deb" Version)" = "$DEB_VERSION" ] || fail "$deb: version"
    done
    depends=$(dpkg-deb -f "$DEB_RUNTIME" Depends)
    # The shared libraries the binaries link come from dpkg-shlibdeps;
    # beside them the data source's driver, multiwatch, and what makes the
    # workers' user.
    for dependency in libodbc2 libsqliteodbc libcurl4 multiwatch libc6 systemd; do
        grep -Eq "(^|, | \| )$dependency( |,|$)" <<<"$depends" || fail "orvak3: Depends lacks $dependency: $depends"
    done
    ! grep -q "libfcgi" <<<"$depends" || fail "orvak3: depends on libfcgi: $depends"
    dev_depends=$(dpkg-deb -f "$DEB_DEV" Depends)
    for dependency in "orvak3 (= $DEB_VERSION)" libc6-dev; do
        grep -qF "$dependency" <<<"$dev_depends" || fail "liborvak-cgi-dev: Depends lacks $dependency: $dev_depends"
    done
    [ "$(dpkg-deb -f "$DEB_DBGSYM" Depends)" = "orvak3 (= $DEB_VERSION)" ] || fail "orvak3-dbgsym: Depends"
    [ "$(dpkg-deb -f "$DEB_DBGSYM" Auto-Built-Package)" = debug-symbols ] || fail "orvak3-dbgsym: not a debug symbols package"
    if [ "$(dpkg-deb -f "$DEB_RUNTIME" Section)" != web ] || [ "$(dpkg-deb -f "$DEB_DEV" Section)" != libdevel ]; then
        fail "sections"
    fi
    pass "control fields (orvak3 Depends: $depends)"

    # Exactly each package's files, owned by root; the configuration is
    # the conffiles; nothing in /var (the postinst makes the database).
    for deb in "$DEB_RUNTIME" "$DEB_DEV"; do
        package=$(dpkg-deb -f "$deb" Package)
        dpkg-deb -c "$deb" >"$work/$package.listing"
        awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' "$work/$package.listing" | LC_ALL=C sort >"$work/$package.files"
        expected_files "$package" >"$work/$package.expected"
        diff -u "$work/$package.expected" "$work/$package.files" || fail "$package: files differ from the expected list"
        if awk '$2 != "root/root"' "$work/$package.listing" | grep .; then
            fail "$package: files not owned by root"
        fi
    done
    grep -Eq "^-rwxr-xr-x .* \./usr/$INSTALL_CGIDIR/orvak3\$" "$work/orvak3.listing" || fail "program mode"
    grep -Eq "^lrwxrwxrwx .* \./usr/$INSTALL_BINDIR/orvak3 -> " "$work/orvak3.listing" || fail "no $INSTALL_BINDIR/orvak3 link"
    dpkg-deb --ctrl-tarfile "$DEB_RUNTIME" | tar -xO ./conffiles | LC_ALL=C sort >"$work/conffiles"
    grep '^etc/' "$work/orvak3.files" | sed 's|^|/|' | LC_ALL=C sort >"$work/etc-files"
    diff -u "$work/etc-files" "$work/conffiles" || fail "the conffiles are not the files under /etc"
    if grep -q '^etc/' "$work/liborvak-cgi-dev.files"; then
        fail "liborvak-cgi-dev has files in /etc"
    fi
    pass "package files; conffiles: $(tr '\n' ' ' <"$work/conffiles")"

    mkdir "$work/tree" "$work/dev-tree" "$work/dbgsym-tree" "$work/control"
    dpkg-deb -x "$DEB_RUNTIME" "$work/tree"
    dpkg-deb -x "$DEB_DEV" "$work/dev-tree"
    dpkg-deb -x "$DEB_DBGSYM" "$work/dbgsym-tree"
    dpkg-deb -e "$DEB_RUNTIME" "$work/control"
    check_filled_paths "$work/tree" /usr /etc /var "$work" /lib/systemd/system
    check_mail_module_folder "$work/dev-tree/usr" /usr "$work"
    check_no_build_paths "$work/tree"
    check_no_build_paths "$work/dev-tree"
    check_no_build_paths "$work/dbgsym-tree"
    if grep -rl "debian/tmp\|obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)" "$work/tree/etc" "$work/tree/lib/systemd" \
        "$work/dev-tree/usr/$INSTALL_LIBDIR/pkgconfig" "$work/dev-tree/usr/$INSTALL_LIBDIR/cmake"; then
        fail "files name the package build's folders"
    fi

    # The binaries stripped, their debug information in orvak3-dbgsym by
    # build ID, and hardened: PIE, stack protector, fortified libc calls
    # (not under the sanitizers, whose own checks replace them), read-only
    # relocations bound at load time.
    ids=""
    for binary in "usr/$INSTALL_CGIDIR/orvak3" "usr/$INSTALL_MODULEDIR/orvak_mapi_smtp.so"; do
        file -b "$work/tree/$binary" | grep -q ', stripped' || fail "$binary is not stripped"
        id=$(readelf -n "$work/tree/$binary" | sed -n 's/.*Build ID: \([0-9a-f]*\)$/\1/p')
        debug=$work/dbgsym-tree/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
        [ -n "$id" ] || fail "$binary: no build ID"
        [ -f "$debug" ] || fail "$binary: no debug file for build ID $id"
        # grep reads to the end (no -q): under pipefail, a grep that stops
        # at its match can leave the writer to die of SIGPIPE, and the
        # pipeline then fails though the match was there.
        readelf -S "$debug" 2>/dev/null | grep '\.debug_info' >/dev/null || fail "$binary: its debug file holds no debug information"
        ids="$ids $id"
        hardening-check "$work/tree/$binary" >"$work/hardening" 2>&1 || true
        for feature in "Stack protected" "Read-only relocations" "Immediate binding"; do
            grep -q "^ $feature: yes" "$work/hardening" || { cat "$work/hardening" >&2; fail "$binary: $feature"; }
        done
        grep -q "^ Fortify Source functions: yes" "$work/hardening" ||
            { cat "$work/hardening" >&2; fail "$binary: fortify"; }
    done
    grep -q "^ Position Independent Executable: yes" < <(hardening-check "$work/tree/usr/$INSTALL_CGIDIR/orvak3") ||
        fail "the program is no PIE"
    [ "$(tr ' ' '\n' <<<"$(dpkg-deb -f "$DEB_DBGSYM" Build-Ids)" | sort | xargs)" = "$(tr ' ' '\n' <<<"$ids" | sort | xargs)" ] ||
        fail "orvak3-dbgsym: Build-Ids $(dpkg-deb -f "$DEB_DBGSYM" Build-Ids), not$ids"
    for archive in "$work"/dev-tree/usr/"$INSTALL_LIBDIR"/*.a; do
        if objdump -h "$archive" | grep -E ' \.debug_| \.comment ' >/dev/null; then
            fail "$archive keeps debug information or .comment"
        fi
    done
    pass "binaries stripped and hardened, debug information in orvak3-dbgsym ($ids), archives stripped"

    check_manual_pages "$work/tree/usr/$INSTALL_MANDIR"
    for package in orvak3 liborvak-cgi-dev; do
        root=$work/tree
        [ "$package" = orvak3 ] || root=$work/dev-tree
        copyright=$root/usr/share/doc/$package/copyright
        head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
            fail "$package: the copyright file is not machine-readable"
        grep -qx 'License: Expat' "$copyright" || fail "$package: no Expat (MIT) licence"
        grep -qF " $(sed -n 's/^\(Permission is hereby granted.*\)$/\1/p' "$SOURCE_FOLDER/LICENSE")" "$copyright" ||
            fail "$package: the copyright file lacks the licence text"
        zcat "$root/usr/share/doc/$package/changelog.Debian.gz" | sed -n 1p |
            grep -qx "orvak3 ($DEB_VERSION) unstable; urgency=medium" || fail "$package: Debian changelog"
        zcat "$root/usr/share/doc/$package/changelog.gz" | cmp -s - "$SOURCE_FOLDER/CHANGELOG" ||
            fail "$package: changelog.gz is not CHANGELOG"
    done
    [ "$(readlink "$work/dbgsym-tree/usr/share/doc/orvak3-dbgsym")" = orvak3 ] || fail "orvak3-dbgsym: documentation folder"
    pass "copyright (Expat), changelogs"

    # The maintainer scripts: POSIX shell, clean under shellcheck.
    for script in postinst prerm postrm; do
        head -1 "$work/control/$script" | grep -qx '#!/bin/sh' || fail "$script: not #!/bin/sh"
        sh -n "$work/control/$script" || fail "$script: syntax"
        # SC1091: apache2-maintscript-helper is Apache's, not followed.
        # SC2043: dh_apache2 writes a loop over its one configuration.
        if command -v shellcheck >/dev/null; then
            shellcheck -s sh -e SC1091,SC2043 "$work/control/$script" || fail "$script: shellcheck"
        fi
    done
    pass "maintainer scripts"

    # The units as systemd reads them (the manual page they name is not
    # installed here, so it is not looked up).
    if command -v systemd-analyze >/dev/null; then
        units=$work/tree/lib/systemd/system
        systemd-analyze verify --man=no "$units/orvak3-fastcgi.socket" "$units/orvak3-fastcgi.service" \
            >"$work/verify.log" 2>&1 || {
            cat "$work/verify.log" >&2
            fail "systemd-analyze verify"
        }
        pass "systemd-analyze verify: the units"
        # The service's confinement, as systemd-analyze rates it (0 is the
        # most confined, 10 the least): below 4, "OK".
        (cd "$units" && systemd-analyze security --offline=yes orvak3-fastcgi.service) >"$work/security.log" 2>&1 || true
        exposure=$(sed -n 's/.*Overall exposure level for orvak3-fastcgi.service: \([0-9.]*\).*/\1/p' "$work/security.log")
        [ -n "$exposure" ] || { cat "$work/security.log" >&2; fail "systemd-analyze security gave no rating"; }
        awk -v e="$exposure" 'BEGIN { exit !(e < 4.0) }' || { cat "$work/security.log" >&2; fail "exposure $exposure"; }
        echo "figures: systemd-analyze security rates orvak3-fastcgi.service $exposure"
        pass "systemd-analyze security: exposure $exposure, below 4.0"
    else
        echo "note: systemd-analyze is not installed; the units are not verified"
    fi

    # Every lintian override comes after a comment that says why.
    for overrides in "$work"/tree/usr/share/lintian/overrides/* "$work"/dev-tree/usr/share/lintian/overrides/* \
        "$SOURCE_FOLDER/debian/source/lintian-overrides"; do
        [ -f "$overrides" ] || continue
        awk '/^#/ { said = 1; next } NF && !said { print FILENAME ": " $0; bad = 1 } { said = 0 }
             END { exit bad }' "$overrides" || fail "a lintian override without its reason"
    done
    # lintian on the source package and the three packages (the .changes
    # names them all) with every tag shown; any tag fails but one
    # overridden where it says why.
    command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup --test installs it)"
    grep -q ' orvak3_[^ ]*\.dsc$' "$DEB_CHANGES" || fail "the .changes names no source package"
    lintian --no-cfg -EvIL +pedantic --tag-display-limit 0 "$DEB_CHANGES" >"$work/lintian.log" 2>&1 || true
    grep -v -e '^N: ' -e '^running with root privileges' "$work/lintian.log" || true
    if grep -E '^[EWIPX]: ' "$work/lintian.log"; then
        fail "lintian: tags"
    fi
    pass "lintian -EvIL +pedantic on the source package and orvak3, liborvak-cgi-dev, orvak3-dbgsym: no tag"
    echo "all checks passed"
    exit 0
fi

# ---- install, upgrade ----
case "$mode" in
    install | upgrade) ;;
    *) fail "unknown mode $mode" ;;
esac
take_package_lock
note_server_state

# The program run as user `user` through the installed data source, as a web
# server would run it; prints the page.
run_installed() {
    local user=$1 query=$2
    runuser -u "$user" -- env -i PATH=/usr/bin:/bin GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET \
        QUERY_STRING="$query" ODBCSYSINI=/etc/orvak3 ODBCINI=/etc/orvak3/odbc.ini \
        /usr/"$INSTALL_CGIDIR"/orvak3 </dev/null
}

if [ "$mode" = upgrade ]; then
    make_packages "$build" "$work/r1"
    first=("$DEB_RUNTIME" "$DEB_DEV")
    first_version=$DEB_VERSION
    make_packages "$build" "$work/r2" --revision 2
    second=("$DEB_RUNTIME" "$DEB_DEV")
    dpkg --compare-versions "$DEB_VERSION" gt "$first_version" || fail "revision 2 ($DEB_VERSION) is not newer"
    installed_here=1
    apt_install_files "${first[@]}"
    [ "$(dpkg-query -W -f='${Version}' orvak3)" = "$first_version" ] || fail "revision 1 is not installed"

    # The administrator's edits: the data source's database and its lock
    # wait, a comment in the Apache configuration, and a database of their
    # own in the place of the sample (fewer customers).
    sed -i -e 's|^Database=.*|Database=/var/lib/orvak3/customers-edited.db|' -e 's|^Timeout=.*|Timeout=1500|' \
        /etc/orvak3/odbc.ini
    printf '# edited by the administrator\n' >>/etc/apache2/conf-available/orvak3.conf
    # (As the docs say: a database of one's own for root and the group.)
    install -m 0640 -o root -g orvak3 /var/lib/orvak3/orvak.db /var/lib/orvak3/customers-edited.db
    sqlite3 /var/lib/orvak3/customers-edited.db "DELETE FROM \"Customers\" WHERE \"StateOrProvince\" <> 'WA';"
    sqlite3 /var/lib/orvak3/orvak.db "DELETE FROM \"Customers\" WHERE \"StateOrProvince\" = 'CA';"
    cp /etc/orvak3/odbc.ini "$work/odbc.ini.edited"
    cp /etc/apache2/conf-available/orvak3.conf "$work/apache.conf.edited"
    cp /var/lib/orvak3/orvak.db "$work/orvak.db.edited"
    cp /etc/orvak3/odbcinst.ini "$work/odbcinst.ini.before"
    # The folder and the database as earlier builds of the package left
    # them, readable by every user: the upgrade gives them to the group.
    chown root:root /var/lib/orvak3 /var/lib/orvak3/orvak.db
    chmod 0755 /var/lib/orvak3
    chmod 0644 /var/lib/orvak3/orvak.db

    apt_install_files "${second[@]}"
    [ "$(stat -c '%U:%G %a' /var/lib/orvak3)" = "root:orvak3 750" ] ||
        fail "after the upgrade /var/lib/orvak3 is $(stat -c '%U:%G %a' /var/lib/orvak3)"
    [ "$(stat -c '%U:%G %a' /var/lib/orvak3/orvak.db)" = "root:orvak3 640" ] ||
        fail "after the upgrade the database is $(stat -c '%U:%G %a' /var/lib/orvak3/orvak.db)"
    [ "$(dpkg-query -W -f='${Version}' orvak3)" = "$DEB_VERSION" ] || fail "orvak3 was not upgraded"
    [ "$(dpkg-query -W -f='${Version}' liborvak-cgi-dev)" = "$DEB_VERSION" ] || fail "liborvak-cgi-dev was not upgraded"
    cmp -s /etc/orvak3/odbc.ini "$work/odbc.ini.edited" || fail "the edited odbc.ini was replaced"
    cmp -s /etc/apache2/conf-available/orvak3.conf "$work/apache.conf.edited" ||
        fail "the edited Apache configuration was replaced"
    cmp -s /var/lib/orvak3/orvak.db "$work/orvak.db.edited" || fail "the database in /var/lib/orvak3 was replaced"
    cmp -s /etc/orvak3/odbcinst.ini "$work/odbcinst.ini.before" || fail "odbcinst.ini changed"
    if [ -e /etc/orvak3/odbc.ini.dpkg-new ] || [ -e /etc/orvak3/odbc.ini.dpkg-dist ]; then
        fail "dpkg left a new odbc.ini beside the edited one"
    fi
    dpkg --verify orvak3 >"$work/verify" || true
    grep -q ' c /etc/orvak3/odbc.ini$' "$work/verify" || fail "dpkg --verify does not show the edited conffile: $(cat "$work/verify")"
    # The program serves through the edited data source: only WA is there.
    run_installed www-data 'State=WA' >"$work/edited-wa.html"
    run_installed www-data 'State=CA' >"$work/edited-ca.html"
    [ "$(table_rows "$work/edited-wa.html")" = "$(expected_rows /var/lib/orvak3/customers-edited.db WA)" ] ||
        fail "after the upgrade, WA: $(head -c 400 "$work/edited-wa.html")"
    grep -q 'No records found' "$work/edited-ca.html" || fail "after the upgrade, CA: $(head -c 400 "$work/edited-ca.html")"
    pass "upgrade $first_version -> $DEB_VERSION keeps the edited odbc.ini, Apache configuration and database"

    dpkg_waiting --purge liborvak-cgi-dev orvak3 || fail "dpkg --purge"
    installed_here=0
    rm -f /var/lib/orvak3/customers-edited.db
    rmdir /var/lib/orvak3 2>/dev/null || true
    [ ! -e /etc/orvak3 ] || fail "dpkg --purge left /etc/orvak3: $(ls -A /etc/orvak3)"
    remove_pulled_in
    echo "all checks passed"
    exit 0
fi

# ---- install ----
make_packages "$build" "$work/package"
# Whether a CGI module was on before: if not, the purge must turn the one
# the install enabled off again.
cgi_module_before=
for module in cgi cgid; do
    [ ! -e "/etc/apache2/mods-enabled/$module.load" ] || cgi_module_before=$module
done
[ -x "${LIGHTTPD:-}" ] || fail "lighttpd is not installed"
for program in apache2 nginx fcgiwrap spawn-fcgi; do
    command -v "$program" >/dev/null || [ -x "/usr/sbin/$program" ] ||
        fail "$program is not installed (scripts/setup --test installs it)"
done
installed_here=1
apt_install_files "$DEB_RUNTIME" "$DEB_DEV"
for package in orvak3 liborvak-cgi-dev; do
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$package")" = installed ] || fail "$package is not installed"
    dpkg -L "$package" >>"$work/owned"
done
dpkg-query -W -f='${Conffiles}\n' orvak3 | awk 'NF {print $1}' | LC_ALL=C sort >"$work/conffiles"
[ "$(wc -l <"$work/conffiles")" = "$(conf_files | wc -l)" ] || fail "dpkg holds these conffiles: $(cat "$work/conffiles")"
pass "apt-get install of orvak3 and liborvak-cgi-dev $DEB_VERSION"

# The workers' own user, a system user without a login, and the group
# orvak3 that it and the web server's user are in.
passwd=$(getent passwd orvak3) || fail "no user orvak3"
IFS=: read -r _ _ uid _ _ home shell <<<"$passwd"
[ "$uid" -lt 1000 ] || fail "orvak3 is no system user (uid $uid)"
[ "$home" = /nonexistent ] || fail "orvak3's home is $home"
case "$shell" in
    */nologin | */false) ;;
    *) fail "orvak3 may log in ($shell)" ;;
esac
id -nG www-data | tr ' ' '\n' | grep -qx orvak3 || fail "www-data is not in the group orvak3: $(id -nG www-data)"
pass "the user orvak3 (uid $uid, $shell), www-data in its group"

# The data source and the sample database where Debian keeps variable data:
# readable by root and the group orvak3 only, writable by root only.
db=/var/lib/orvak3/orvak.db
for entry in "/etc/orvak3/odbc.ini|root:orvak3 640" "/etc/orvak3/odbcinst.ini|root:root 644" \
    "/var/lib/orvak3|root:orvak3 750" "$db|root:orvak3 640"; do
    path=${entry%%|*}
    [ "$(stat -c '%U:%G %a' "$path")" = "${entry#*|}" ] || fail "$path: $(stat -c '%U:%G %a' "$path"), not ${entry#*|}"
done
dpkg-statoverride --list /etc/orvak3/odbc.ini | grep -qx 'root orvak3 640 /etc/orvak3/odbc.ini' ||
    fail "no dpkg-statoverride for odbc.ini"
for user in www-data orvak3; do
    if runuser -u "$user" -- test -w "$db" || runuser -u "$user" -- test -w /etc/orvak3/odbc.ini; then
        fail "$user may write $db or odbc.ini"
    fi
done
for path in /etc/orvak3/odbc.ini "$db"; do
    if runuser -u nobody -- test -r "$path"; then
        fail "user nobody may read $path"
    fi
done
expected=$(expected_rows "$db" WA)
for user in www-data orvak3; do
    run_installed "$user" 'State=WA&OrderBy=City' >"$work/page-$user.html"
    grep -q '<TITLE>Customer Listing - State=WA  OrderBy=City</TITLE>' "$work/page-$user.html" ||
        fail "installed program as $user: $(head -c 400 "$work/page-$user.html")"
    [ "$(table_rows "$work/page-$user.html")" = "$expected" ] || fail "installed program as $user: wrong row count"
done
# Another user gets the error page, no customer.
run_installed nobody 'State=WA&OrderBy=City' >"$work/page-nobody.html" || true
[ "$(table_rows "$work/page-nobody.html")" = 0 ] || fail "user nobody got the listing"
grep -qi 'error' "$work/page-nobody.html" || fail "user nobody: $(head -c 400 "$work/page-nobody.html")"
orvak3 --version | grep -qx "orvak3 ${DEB_VERSION%-*}" || fail "orvak3 --version: $(orvak3 --version)"
pass "odbc.ini and $db for root and the group orvak3 only: the program lists for www-data and orvak3, not for nobody; orvak3 --version"

# A page of one's own against liborvak-cgi-dev, found where Debian puts it:
# with find_package and with pkg-config, run as a CGI program.
mkdir -p "$work/own"
cat >"$work/own/page.cpp" <<'END_OF_PAGE'
#include "cgi/fastcgi.h"
#include "cgi/html.h"
#include "cgi/input.h"

static void Page(void) {
    CgiReadInput();
    const char *name = CgiGetField("Name");
    HtmlBeginPage(nullptr, "%s", "Own page");
    HtmlWriteEscaped(name ? name : "");
    HtmlEndPage();
}

int main(int argc, char **argv) {
    return CgiServe(argc, argv, Page);
}
END_OF_PAGE
cat >"$work/own/CMakeLists.txt" <<'END_OF_CMAKE'
cmake_minimum_required(VERSION 3.20)
project(own_page LANGUAGES CXX)
find_package(orvak_cgi 1 REQUIRED)
add_executable(own-page page.cpp)
target_link_libraries(own-page PRIVATE orvak::fastcgi orvak::cgi)
END_OF_CMAKE
# EXAMPLE_CXX and EXAMPLE_FLAGS: the build's compiler, and what a sanitizer
# build's libraries need their users to compile and link with.
example_options=(${EXAMPLE_CXX:+-DCMAKE_CXX_COMPILER="$EXAMPLE_CXX"} -DCMAKE_CXX_FLAGS="${EXAMPLE_FLAGS:-}"
    -DCMAKE_EXE_LINKER_FLAGS="${EXAMPLE_FLAGS:-}")
if ! cmake -S "$work/own" -B "$work/own-cmake" "${example_options[@]}" >"$work/own-cmake.log" 2>&1 ||
    ! cmake --build "$work/own-cmake" >>"$work/own-cmake.log" 2>&1; then
    cat "$work/own-cmake.log" >&2
    fail "a page of one's own with find_package(orvak_cgi)"
fi
# shellcheck disable=SC2046,SC2086 # pkg-config's and the flags' words are separate arguments
"${EXAMPLE_CXX:-c++}" -std=c++17 ${EXAMPLE_FLAGS:-} -o "$work/own-pc" "$work/own/page.cpp" \
    $(pkg-config --cflags --libs orvak_fastcgi) >"$work/own-pc.log" 2>&1 || {
    cat "$work/own-pc.log" >&2
    fail "a page of one's own with pkg-config orvak_fastcgi"
}
for page in "$work/own-cmake/own-page" "$work/own-pc"; do
    env -i GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET 'QUERY_STRING=Name=A%26B' \
        ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
        "$page" </dev/null >"$work/own.html"
    grep -q 'A&amp;B' "$work/own.html" || fail "$page: $(head -c 300 "$work/own.html")"
done
cp -r /usr/share/doc/liborvak-cgi-dev/examples/contact "$work/contact"
if ! cmake -S "$work/contact" -B "$work/contact-build" "${example_options[@]}" >"$work/contact.log" 2>&1 ||
    ! cmake --build "$work/contact-build" >>"$work/contact.log" 2>&1; then
    cat "$work/contact.log" >&2
    fail "the shipped example against liborvak-cgi-dev"
fi
grep -q -- "-- Mail transport module folder: /usr/$INSTALL_MODULEDIR" "$work/contact.log" ||
    fail "the example does not find the packaged module folder"
pass "a page of one's own (find_package and pkg-config) and the shipped example built against liborvak-cgi-dev"

# The documented steps on the system's configuration: Apache has the
# configuration enabled by the package (and mod_cgid), nginx a site that
# includes the snippet, lighttpd the configuration enabled.
[ -L /etc/apache2/conf-enabled/orvak3.conf ] || fail "the package did not enable its Apache configuration"
[ -e /etc/apache2/mods-enabled/cgid.load ] || [ -e /etc/apache2/mods-enabled/cgi.load ] ||
    fail "the package did not enable a CGI module"
lighty-enable-mod orvak3 >"$work/lighty.log" 2>&1 || {
    cat "$work/lighty.log" >&2
    fail "lighty-enable-mod orvak3"
}
# (Any port for the configuration test, which binds none.)
write_nginx_site 8080
check_config_tests "installed"

# fcgiwrap as Debian's socket unit runs it, for nginx: on /run/fcgiwrap.socket
# for www-data, unless one runs there already.
# (A socket file that takes no connections is a leftover.)
if ! socket_accepts /run/fcgiwrap.socket; then
    rm -f /run/fcgiwrap.socket
    run_server "$work/fcgiwrap.log" unix:/run/fcgiwrap.socket -- spawn-fcgi -n -s /run/fcgiwrap.socket \
        -M 0660 -U www-data -G www-data -u www-data -g www-data -- /usr/sbin/fcgiwrap -c 2 ||
        fail "fcgiwrap does not start"
    FCGIWRAP_PID=$SERVER_PID
fi

# Each server started as configured, then its listing and search form.
check_server_pages() {
    local name=$1 port=$2 base
    base=http://127.0.0.1:$port
    http "$work/$name-list" "$base/cgi-bin/orvak3?State=WA&OrderBy=City"
    [ "$(cat "$work/$name-list.status")" = 200 ] || fail "$name: listing status $(cat "$work/$name-list.status")"
    grep -qi '^content-type: text/html; charset=utf-8' "$work/$name-list.headers" || fail "$name: content type"
    [ "$(table_rows "$work/$name-list.body")" = "$expected" ] || fail "$name: $(head -c 400 "$work/$name-list.body")"
    http "$work/$name-form" "$base/orvak3/"
    [ "$(cat "$work/$name-form.status")" = 200 ] || fail "$name: search form status $(cat "$work/$name-form.status")"
    grep -qi 'action="/cgi-bin/orvak3"' "$work/$name-form.body" || fail "$name: no search form"
    http "$work/$name-bare" "$base/orvak3"
    [ "$(cat "$work/$name-bare.status")" = 301 ] || fail "$name: /orvak3 status $(cat "$work/$name-bare.status")"
    pass "$name serves the listing and the search form at /orvak3/"
}
# After removal: the server starts and answers, the program's URL does not
# run anything.
check_server_starts() {
    local name=$1 port=$2 when=$3 status
    http "$work/$name-after" "http://127.0.0.1:$port/cgi-bin/orvak3?State=WA"
    status=$(cat "$work/$name-after.status")
    case "$status" in
        403 | 404 | 502 | 503) ;;
        *) fail "$name after $when: /cgi-bin/orvak3 gives $status" ;;
    esac
    if grep -q '<TABLE' "$work/$name-after.body" || [ "$(head -c 4 "$work/$name-after.body")" = $'\x7fELF' ]; then
        fail "$name after $when: /cgi-bin/orvak3 still serves"
    fi
    pass "$name starts after $when (/cgi-bin/orvak3: $status)"
}
FAIL_LOGS="$work/apache/log/error.log $work/apache/stderr.log $work/nginx/error.log $work/nginx/stderr.log"
FAIL_LOGS+=" $work/lighttpd/error.log $work/lighttpd/stderr.log $work/fcgiwrap.log"
start_all() {
    local when=$1
    start_system_apache "$work/apache" || fail "$when: Apache does not start"
    start_system_nginx "$work/nginx" write_nginx_site || fail "$when: nginx does not start"
    start_system_lighttpd "$work/lighttpd" || fail "$when: lighttpd does not start"
}
stop_all() {
    stop_process "$APACHE_PID"
    stop_process "$NGINX_PID"
    stop_process "$LIGHTTPD_PID"
    APACHE_PID=''
    NGINX_PID=''
    LIGHTTPD_PID=
}
start_all installed
check_server_pages Apache "$APACHE_PORT"
check_server_pages nginx "$NGINX_PORT"
check_server_pages lighttpd "$LIGHTTPD_PORT"
stop_all

# What the Apache configuration says it serves, and the documented ways to
# narrow it, each on the system's Apache as the package left it: a CGI
# program of another package's in /usr/lib/cgi-bin (a probe) runs too
# while Debian's serve-cgi-bin.conf is on, and not once it is off; the
# listing's Require line edited as the file says, for some clients or a
# login. Each case: the change, then the status of the listing and of the
# probe (with the login's credentials where given).
probe=/usr/lib/cgi-bin/orvak3-test-probe
printf '#!/bin/sh\nprintf "Content-Type: text/plain\\r\\n\\r\\nprobe ran\\n"\n' >"$probe"
chmod 0755 "$probe"
cp /etc/apache2/conf-available/orvak3.conf "$work/apache-orvak3.conf"
htpasswd -bc "$work/htpasswd" clerk secret >/dev/null 2>&1 || fail "htpasswd"
chmod 0644 "$work/htpasswd"
#   name|serve-cgi-bin.conf|the listing's Require line ("" as shipped)|a login|credentials|listing|probe
apache_cases=(
    "stock configuration|on||||200|200"
    "serve-cgi-bin.conf off|off||||200|404"
    "some clients only (not this one)|on|Require ip 192.0.2.1|||403|"
    "some clients only (this one)|on|Require ip 127.0.0.1 ::1|||200|"
    "a login, none given|on|Require valid-user|login||401|"
    "a login, given|on|Require valid-user|login|clerk:secret|200|"
)
for case in "${apache_cases[@]}"; do
    IFS='|' read -r name stock require login credentials listing_status probe_status <<<"$case"
    cp "$work/apache-orvak3.conf" /etc/apache2/conf-available/orvak3.conf
    if [ "$stock" = on ]; then
        a2enconf -q serve-cgi-bin >/dev/null
    else
        a2disconf -q serve-cgi-bin >/dev/null
    fi
    if [ -n "$require" ]; then
        # The first Require line of each "Who may list" section (the CGI and
        # the FastCGI half), and for a login the Auth lines before it.
        REQUIRE=$require LOGIN=$login USERS=$work/htpasswd awk '
            /<RequireAll>/ && ENVIRON["LOGIN"] != "" {
                print "        AuthType Basic"
                print "        AuthName \"Customer listing\""
                print "        AuthUserFile " ENVIRON["USERS"]
            }
            /<RequireAll>/ { first = 1 }
            first && $1 == "Require" { print "            " ENVIRON["REQUIRE"]; first = 0; n++; next }
            { print } END { exit n != 2 }' "$work/apache-orvak3.conf" >/etc/apache2/conf-available/orvak3.conf ||
            fail "$name: not two Require lines to edit"
    fi
    start_system_apache "$work/apache" || fail "$name: Apache does not start"
    http "$work/case" ${credentials:+-u "$credentials"} "http://127.0.0.1:$APACHE_PORT/cgi-bin/orvak3?State=WA"
    [ "$(cat "$work/case.status")" = "$listing_status" ] ||
        fail "$name: the listing gives $(cat "$work/case.status"), not $listing_status"
    if [ -n "$probe_status" ]; then
        http "$work/probe" "http://127.0.0.1:$APACHE_PORT/cgi-bin/orvak3-test-probe"
        [ "$(cat "$work/probe.status")" = "$probe_status" ] ||
            fail "$name: another program in /usr/lib/cgi-bin gives $(cat "$work/probe.status"), not $probe_status"
    fi
    stop_process "$APACHE_PID"
    APACHE_PID=
    pass "Apache, $name: listing $listing_status${probe_status:+, another CGI program $probe_status}"
done
cp "$work/apache-orvak3.conf" /etc/apache2/conf-available/orvak3.conf
a2enconf -q serve-cgi-bin >/dev/null
rm -f "$probe"

# dpkg -r: the programs and libraries go, the configuration and the
# database stay, and every server still passes its test and starts.
dpkg_waiting -r liborvak-cgi-dev orvak3 || fail "dpkg -r"
for package in orvak3 liborvak-cgi-dev; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || echo not-installed)
    case "$package:$status" in
        orvak3:config-files | liborvak-cgi-dev:not-installed) ;;
        *) fail "after dpkg -r $package is '$status'" ;;
    esac
done
while read -r path; do
    # (Folders, and links to folders as /lib is one, are not the package's.)
    [ ! -d "$path" ] || continue
    if grep -qxF "$path" "$work/conffiles"; then
        [ -f "$path" ] || fail "dpkg -r removed the conffile $path"
    elif [ -f "$path" ] || [ -L "$path" ]; then
        fail "dpkg -r left $path"
    fi
done <"$work/owned"
[ -f "$db" ] || fail "dpkg -r removed $db"
[ ! -e /etc/apache2/conf-enabled/orvak3.conf ] || fail "dpkg -r left the Apache configuration enabled"
[ -f /var/lib/orvak3/apache2-enabled-module ] || [ -n "$cgi_module_before" ] ||
    fail "dpkg -r lost the note of the CGI module the install enabled"
check_config_tests "dpkg -r"
start_all "dpkg -r"
check_server_starts Apache "$APACHE_PORT" "dpkg -r"
check_server_starts nginx "$NGINX_PORT" "dpkg -r"
check_server_starts lighttpd "$LIGHTTPD_PORT" "dpkg -r"
stop_all

# dpkg --purge: nothing of the package is left, and the servers as the
# docs set them up still pass their tests and start.
dpkg_waiting --purge orvak3 || fail "dpkg --purge"
installed_here=0
status=$(dpkg-query -W -f='${db:Status-Status}' orvak3 2>/dev/null || echo not-installed)
[ "$status" = not-installed ] || fail "after dpkg --purge orvak3 is '$status'"
while read -r path; do
    [ ! -d "$path" ] || continue
    if [ -f "$path" ] || [ -L "$path" ]; then
        fail "dpkg --purge left $path"
    fi
done <"$work/owned"
for folder in /etc/orvak3 /var/lib/orvak3 "/usr/$INSTALL_DATADIR" "/usr/$INSTALL_MODULEDIR" \
    "/usr/$INSTALL_LIBDIR/cmake/orvak_cgi" "/usr/$INSTALL_INCLUDEDIR/orvak3" /usr/share/doc/orvak3; do
    [ ! -e "$folder" ] || fail "dpkg --purge left $folder"
done
! dpkg-statoverride --list /etc/orvak3/odbc.ini >/dev/null || fail "dpkg --purge left the statoverride of odbc.ini"
# The CGI module: off again when the install turned it on, as it was when
# the administrator had it on.
if [ -z "$cgi_module_before" ]; then
    for module in cgi cgid; do
        [ ! -e "/etc/apache2/mods-enabled/$module.load" ] || fail "dpkg --purge left mod_$module enabled"
        [ ! -e "/var/lib/apache2/module/enabled_by_maint/$module" ] || fail "dpkg --purge left the helper's record of mod_$module"
    done
    pass "dpkg --purge disabled the CGI module the install enabled"
else
    [ -e "/etc/apache2/mods-enabled/$cgi_module_before.load" ] || fail "dpkg --purge disabled mod_$cgi_module_before, which was on before"
    pass "dpkg --purge left mod_$cgi_module_before on, as it was before"
fi
[ ! -L /etc/lighttpd/conf-enabled/50-orvak3.conf ] || fail "dpkg --purge left lighttpd's link to the purged file"
check_config_tests "dpkg --purge"
start_all "dpkg --purge"
check_server_starts Apache "$APACHE_PORT" "dpkg --purge"
check_server_starts nginx "$NGINX_PORT" "dpkg --purge"
check_server_starts lighttpd "$LIGHTTPD_PORT" "dpkg --purge"
stop_all
remove_pulled_in
echo "all checks passed"
