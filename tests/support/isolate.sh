#!/usr/bin/env bash
# Runs one test program in a network namespace of its own (a loopback of its own, so the
# program's fixed ports 5084, 8088, 8443 and 14150 and the ports the test picks are free
# whatever else runs beside it) and a mount namespace in which an empty tmpfs lies over the
# build's root prefix (so the reader's files that the test writes, the configuration, the
# fake reader shell, the serial devices, are its own and vanish with it), with a /dev of its
# own (own_dev below). ctest starts every test that binds a fixed port or writes under the
# root prefix through this, so those tests run side by side like the rest.
#
# Usage: isolate.sh --root=ROOT_PREFIX PROGRAM [ARGUMENT...]
#   ROOT_PREFIX: the build's root prefix (TAVELIN_ROOT_PREFIX); empty for none.
# As root this needs nothing more; as another user it goes through a user namespace in which
# that user is root, which Debian allows unprivileged users by default.
#
# When no namespace can be made the test fails with the reason: it never falls back to the
# shared ports and files, where it would meet every other test.
set -uo pipefail

# A /dev of the test's own: a tmpfs with the machine's null, zero, full, random, urandom and
# tty bound into it, the shared memory folder, and a pseudo-terminal instance of its own. It
# has no /dev/log, so what the programs a test starts write with syslog(3) goes to the test
# when it binds that socket itself (tests/support/SystemLogCatcher.h), and never into the
# machine's log.
own_dev() {
    # The machine's /dev stays reachable through descriptor 3 once the tmpfs lies over it;
    # mount is told not to turn that path into "/dev/...", which would be the new one.
    exec 3</dev || return 1
    mount -t tmpfs -o mode=0755,size=1m tavelin-dev /dev || return 1
    local node
    for node in null zero full random urandom tty; do
        : >"/dev/$node" && mount --no-canonicalize --bind "/proc/self/fd/3/$node" "/dev/$node" || return 1
    done
    mkdir /dev/shm /dev/pts || return 1
    mount --no-canonicalize --rbind /proc/self/fd/3/shm /dev/shm || return 1
    exec 3<&-
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 tavelin-pts /dev/pts || return 1
    ln -s pts/ptmx /dev/ptmx && ln -s /proc/self/fd /dev/fd && ln -s /proc/self/fd/0 /dev/stdin &&
        ln -s /proc/self/fd/1 /dev/stdout && ln -s /proc/self/fd/2 /dev/stderr
}

if [ "${1:-}" = --inside ]; then
    # Inside the new namespaces: the loopback starts down, and mounts made here stay here
    # (unshare makes the mount namespace private).
    shift
    root=$1
    shift
    if ! ip link set lo up; then
        echo "isolate.sh: cannot bring up the loopback of the test's network namespace" >&2
        exit 125
    fi
    if [ -n "$root" ] && ! mount -t tmpfs -o mode=0755 tavelin-root "$root"; then
        echo "isolate.sh: cannot mount a tmpfs over the root prefix $root" >&2
        exit 125
    fi
    if ! own_dev; then
        echo "isolate.sh: cannot give the test a /dev of its own" >&2
        exit 125
    fi
    exec "$@"
fi

if [ $# -lt 2 ] || [ "${1#--root=}" = "$1" ]; then
    echo "usage: isolate.sh --root=ROOT_PREFIX PROGRAM [ARGUMENT...]" >&2
    exit 2
fi
root=${1#--root=}
shift
if [ -n "$root" ] && ! mkdir -p "$root"; then
    echo "isolate.sh: cannot create the root prefix $root to mount over" >&2
    exit 125
fi
flags=(--net --mount --propagation private)
if [ "$(id -u)" -ne 0 ]; then
    flags=(--user --map-root-user "${flags[@]}")
fi

unshare "${flags[@]}" -- "$0" --inside "$root" "$@"
status=$?
# A test that failed is told by its own output; only when the namespaces themselves could not
# be made is the reason ours to tell. That is asked again only after a failure, so a passing
# test pays for one namespace, not two.
if [ "$status" -ne 0 ] && ! why=$(unshare "${flags[@]}" -- true 2>&1); then
    echo "isolate.sh: cannot make a network and mount namespace for the test (${why:-unshare failed})." >&2
    if [ "$(id -u)" -ne 0 ]; then
        echo "isolate.sh: as a user other than root this needs unprivileged user namespaces" \
             "(sysctl kernel.unprivileged_userns_clone=1, user.max_user_namespaces > 0); or run as root." >&2
    else
        echo "isolate.sh: a container may need CAP_SYS_ADMIN (for example docker run --privileged)." >&2
    fi
    echo "isolate.sh: the test does not run on the shared ports and files instead." >&2
fi
exit "$status"
