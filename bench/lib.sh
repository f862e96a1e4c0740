# Shared helpers of the benchmark scripts (sourced, not run).

# Re-runs the calling script with the arguments given inside a new network namespace that holds
# only loopback, so the agent's own outside lookups fail at once and no traffic leaves this
# machine; returns at once when already there.
isolate() {
  if [ "${TNA_BENCH_ISOLATED:-}" = 1 ]; then return; fi
  export TNA_BENCH_ISOLATED=1
  local flags="--net"
  [ "$(id -u)" -eq 0 ] || flags="--net --map-root-user"
  exec unshare $flags -- bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
}
