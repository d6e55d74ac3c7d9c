# shellcheck shell=bash
# Podman as this project runs it (sourced from bash by scripts/image and the
# container test): rootful, with the runc runtime and the cgroupfs manager,
# no default ulimits (a sandbox may refuse to raise them) and the host's
# network for builds and runs, through a containers.conf of its own named
# by CONTAINERS_CONF. The host's network is every container's default: on
# podman's own network, netavark adds NAT rules to the host's firewall, and
# from then on the kernel tracks every connection, loopback ones included;
# a load of many short connections then fills its table, and new ones are
# dropped (connects time out after two minutes). Defines functions only.

# Write the containers.conf into FOLDER (when it is not there already) and
# point CONTAINERS_CONF at it, unless the caller set CONTAINERS_CONF.
#   orvak_podman_setup FOLDER
orvak_podman_setup() {
    local folder=$1
    if [ -n "${CONTAINERS_CONF:-}" ]; then
        return 0
    fi
    mkdir -p "$folder"
    printf '%s\n' '[containers]' 'default_ulimits = []' 'netns = "host"' '[engine]' \
        'cgroup_manager = "cgroupfs"' >"$folder/containers.conf.new"
    if cmp -s "$folder/containers.conf.new" "$folder/containers.conf"; then
        rm -f "$folder/containers.conf.new"
    else
        mv -f "$folder/containers.conf.new" "$folder/containers.conf"
    fi
    export CONTAINERS_CONF=$folder/containers.conf
}

# podman with the runtime set (ORVAK_PODMAN_RUNTIME: /usr/sbin/runc).
#   orvak_podman ARGUMENT...
orvak_podman() {
    podman --runtime "${ORVAK_PODMAN_RUNTIME:-/usr/sbin/runc}" "$@"
}
