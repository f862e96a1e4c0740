#!/bin/sh
# Runs a command in a new network namespace that holds only loopback, so neither the browser
# nor the agent can reach anything beyond this machine.
set -e
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec unshare --net --map-root-user sh -c 'ip link set lo up && exec "$@"' sh "$@"
