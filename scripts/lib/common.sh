# shellcheck shell=bash
# Shared by the scripts (source it from bash): where the checkout and its
# build folders are, and installing the Debian packages a script needs.
# Defines functions and orvak_top only; changes nothing by being sourced.

orvak_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The build folder, absolute: BUILD_DIR when set, else the checkout's folder
# named DEFAULT. A relative BUILD_DIR is taken from the checkout, whatever
# folder the script is started from.
#   orvak_build_folder DEFAULT
orvak_build_folder() {
    local dir=${BUILD_DIR:-$1}
    case "$dir" in
        /*) ;;
        *) dir=$orvak_top/$dir ;;
    esac
    printf '%s\n' "$dir"
}

# Install the packages that are missing: with apt-get as root, otherwise
# print the one apt-get line that would and fail.
#   orvak_require_packages WHO PACKAGE...
orvak_require_packages() {
    local who=$1 p
    shift
    local missing=()
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ "${#missing[@]}" -gt 0 ] || return 0
    if [ "$(id -u)" != 0 ]; then
        echo "$who: these Debian packages are missing; install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        return 1
    fi
    echo "$who: installing ${missing[*]}" >&2
    # Another apt-get may hold the lock for a while; wait for it.
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
            --no-install-recommends "${missing[@]}" >/dev/null
}

# Install what building the program and its packages needs: the
# Build-Depends of debian/control, the one list of them (dpkg-checkbuilddeps,
# of dpkg-dev, reads it and says what is missing; of alternatives the
# first is installed).
#   orvak_require_build_depends WHO
orvak_require_build_depends() {
    local who=$1 unmet word
    orvak_require_packages "$who" dpkg-dev || return 1
    unmet=$(cd "$orvak_top" && dpkg-checkbuilddeps debian/control 2>&1 >/dev/null) && return 0
    case "$unmet" in
        *"Unmet build dependencies: "*) unmet=${unmet#*Unmet build dependencies: } ;;
        *) echo "$who: dpkg-checkbuilddeps debian/control: $unmet" >&2; return 1 ;;
    esac
    # Versions and architecture or profile qualifiers dropped, the first of
    # alternatives kept.
    unmet=$(sed -e 's/([^)]*)//g' -e 's/\[[^]]*\]//g' -e 's/<[^>]*>//g' -e 's/| *[^ ]*//g' <<<"$unmet")
    local packages=()
    for word in $unmet; do
        packages+=("$word")
    done
    orvak_require_packages "$who" "${packages[@]}"
}

# The SQLite ODBC driver by full path (an odbcinst.ini of our own replaces
# the system's list, so it names the file), or fail with what to install.
orvak_sqlite_odbc_driver() {
    local candidate
    for candidate in /usr/lib/*/odbc/libsqlite3odbc.so /usr/lib/odbc/libsqlite3odbc.so \
                     /usr/lib64/libsqlite3odbc.so /usr/lib/libsqlite3odbc.so; do
        if [ -f "$candidate" ]; then
            printf '%s\n' "$candidate"
            return 0
        fi
    done
    echo "the SQLite ODBC driver (libsqlite3odbc.so) is missing; install the Debian package libsqliteodbc" >&2
    return 1
}

# Fill the template TEMPLATE into OUTPUT, each NAME=VALUE giving the value of
# the placeholder @NAME@, by the one filler of the project
# (cmake/fill_template.cmake); fails, saying which, when a placeholder of the
# template has no value. OUTPUT is left alone when it holds that text already.
#   orvak_fill TEMPLATE OUTPUT [NAME=VALUE...]
orvak_fill() {
    local template=$1 output=$2 setting
    shift 2
    local defines=()
    for setting in "$@"; do
        defines+=("-D$setting")
    done
    cmake "-DTEMPLATE=$template" "-DOUTPUT=$output" "${defines[@]}" -P "$orvak_top/cmake/fill_template.cmake"
}

# The sample data source in folder DIR: odbcinst.ini naming the SQLite
# driver DRIVER and ODBCINI (a file name in DIR, odbc.ini unless given)
# defining ORVAK over the database DB, from the templates the installation
# fills in too.
#   orvak_sqlite_data_source DIR DRIVER DB [ODBCINI]
orvak_sqlite_data_source() {
    orvak_fill "$orvak_top/cmake/templates/odbcinst.ini.in" "$1/odbcinst.ini" \
        "ORVAK_SQLITE_ODBC_DRIVER=$2" &&
        orvak_fill "$orvak_top/cmake/templates/odbc.ini.in" "$1/${4:-odbc.ini}" "ORVAK_DATABASE=$3"
}
