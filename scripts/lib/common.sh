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

# The odbcinst.ini text naming the SQLite driver DRIVER as SQLite3.
#   orvak_sqlite_driver_ini DRIVER
orvak_sqlite_driver_ini() {
    printf '[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=%s\nSetup=%s\nUsageCount=1\n' "$1" "$1"
}

# The odbc.ini section of a SQLite data source NAME over the database DB.
# StepAPI=1 streams rows instead of loading the whole result; NoCreat=1
# refuses to make an empty database where the file is missing.
#   orvak_sqlite_dsn NAME DB DESCRIPTION
orvak_sqlite_dsn() {
    printf '[%s]\nDescription=%s\nDriver=SQLite3\nDatabase=%s\nStepAPI=1\nNoCreat=1\nTimeout=5000\n' \
        "$1" "$3" "$2"
}
