#!/bin/sh
# Runs a command (the Windows tests under Wine) in a network namespace of its own with loopback
# up, so the stand-in's control port never meets the machine's own; without the rights for a
# namespace it runs the command as it is, and tests that need one skip.
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && QUORV_PRIVATE_NETWORK=1 exec "$@"' sh "$@"
fi
exec "$@"
