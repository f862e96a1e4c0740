#!/usr/bin/env bash
# The package on a running system: installed into a throwaway copy of this machine that boots
# systemd, where the service must start on install, run unprivileged and sandboxed, ping (the
# system's ping and the agent's own ICMP datagram socket for its path trace),
# deliver to a loopback collector, serve the dashboard variant, keep the administrator's
# configuration over an upgrade, stop on removal and leave nothing after a purge.
#   service_test.sh DEB
#
# The copy: private mount, PID, UTS, IPC and cgroup namespaces, an overlay of / whose writes
# stay in memory, a network namespace holding only loopback, kernel settings read-only except
# that namespace's own, no kernel log, and systemd without the capabilities that reach
# the machine's modules, clock or audit. Ends with a check that the machine is as before.
set -euo pipefail
deb="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root for namespaces and mounts"
[ -x /lib/systemd/systemd ] || skip "systemd is not installed"
grep -qw overlay /proc/filesystems || skip "no overlay file system"
cgroup2="$(findmnt -n -t cgroup2 -o TARGET | head -n 1)"
[ -n "$cgroup2" ] || skip "no cgroup2 hierarchy"
command -v python3 >/dev/null || skip "python3 is not installed"

token=00112233445566778899aabbccddeeff0011223344556677
port=8088

# What the machine has of the package now; the same must hold at the end.
machine_state() {
  for p in /etc/tna /var/lib/tna /var/lib/private/tna /lib/systemd/system/tna.service /usr/bin/tna; do
    [ -e "$p" ] && echo "$p exists"
  done
  dpkg-query -W -f='${db:Status-Status}\n' tna 2>/dev/null || echo "tna unknown to dpkg"
  cat /proc/sys/net/ipv4/ping_group_range
}
before="$(machine_state)"

lab_dir="$(mktemp -d /tmp/tna-lab.XXXXXX)"
lab_cgroup="$cgroup2$(sed -n 's/^0:://p' /proc/self/cgroup)"
lab_cgroup="${lab_cgroup%/}/tna-lab.$$"
mkdir "$lab_cgroup"
unshare_pid=""

cleanup() {
  if [ -n "$unshare_pid" ]; then
    # unshare waits out SIGTERM; its child, the lab's init, dies with it (--kill-child).
    kill -KILL "$unshare_pid" 2>/dev/null || true
    wait "$unshare_pid" 2>/dev/null || true
  fi
  # Empty once every process of the lab has gone.
  for _ in $(seq 50); do
    find "$lab_cgroup" -depth -type d -exec rmdir {} + 2>/dev/null && break
    sleep 0.1
  done
  rmdir "$lab_dir" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Runs in the new namespaces and becomes the lab's init.
boot='
set -e
mount -t tmpfs -o mode=0755 tmpfs "$LAB_DIR"
cd "$LAB_DIR"
mkdir upper work root
mount -t overlay overlay -o lowerdir=/,upperdir=upper,workdir=work root
cd root
# The overlay goes wrong where the machine changes its lower files meanwhile; packages are
# what the machine installs most often, so the lab takes its own copy of their database.
mount -t tmpfs -o mode=0755 tmpfs var/lib/dpkg
cp -a /var/lib/dpkg/. var/lib/dpkg/
mount -t proc proc proc
mount --bind proc/sys proc/sys
mount -o remount,bind,ro proc/sys
mount --bind proc/sys/net proc/sys/net
mount -o remount,bind,rw proc/sys/net
mount -t sysfs -o ro sysfs sys
mount -t cgroup2 cgroup2 sys/fs/cgroup
mount -t tmpfs -o mode=0755 tmpfs run
mount -t tmpfs -o mode=1777 tmpfs tmp
mount -t tmpfs -o mode=0755 tmpfs dev
for node in null zero full random urandom tty; do
  touch dev/$node
  mount --bind /dev/$node dev/$node
done
mkdir dev/pts dev/shm
mount -t devpts -o newinstance,ptmxmode=0666 devpts dev/pts
ln -s pts/ptmx dev/ptmx
ln -s /proc/self/fd dev/fd
mount --make-rshared .

# A booted system starts what it installs (this image forbids that for image builds).
rm -f usr/sbin/policy-rc.d
# Rebuilding the manual page index would take most of the time of each package step.
rm -f var/lib/man-db/auto-update
mkdir tna-lab
cp "$LAB_DEB" tna-lab/tna.deb
cp "$LAB_COLLECTOR" tna-lab/collector.py
cat >etc/systemd/system/tna-lab-collector.service <<UNIT
[Service]
ExecStart=/usr/bin/python3 /tna-lab/collector.py $LAB_PORT /tna-lab/received
UNIT
cat >etc/systemd/system/tna-lab.target <<UNIT
[Unit]
Wants=tna-lab-collector.service
UNIT
exec env -i container=tna-lab /usr/sbin/chroot . /usr/bin/setpriv --inh-caps=-all \
  --bounding-set=-sys_module,-sys_time,-sys_boot,-sys_rawio,-syslog,-wake_alarm,-audit_control,-audit_read,-mac_admin,-mac_override \
  /lib/systemd/systemd --system --unit=tna-lab.target --log-target=journal
'
LAB_DIR="$lab_dir" LAB_DEB="$deb" LAB_COLLECTOR="$here/collector.py" LAB_PORT="$port" \
  bash -c 'echo $$ >"$1/cgroup.procs" && exec setpriv --pdeathsig KILL unshare --mount --pid --net --uts --ipc --cgroup --fork \
    --kill-child --propagation private bash -c "$2"' _ "$lab_cgroup" "$boot" &
unshare_pid=$!

init=""
for _ in $(seq 100); do
  init="$(pgrep -P "$unshare_pid" || true)"
  [ -n "$init" ] && [ "$(cat "/proc/$init/comm" 2>/dev/null)" = systemd ] && break
  init=""
  sleep 0.1
done
[ -n "$init" ] || { echo "FAIL: the lab's systemd did not start"; exit 1; }
lab() { nsenter --target "$init" --mount --uts --ipc --net --pid --cgroup --root --wd "$@"; }

fail() {
  echo "FAIL: $*"
  echo "--- journal of tna.service"
  lab journalctl --no-pager -u tna.service | tail -n 30 || true
  exit 1
}
# Waits up to 60 s for a command to succeed.
wait_for() {
  for _ in $(seq 300); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
# Checks what the collector received: each pair of arguments is a Python expression over
# `requests` (path, auth, body) and `payloads` (their bodies), and what it means when false.
received() {
  lab python3 - "$@" <<'PY'
import json, sys
requests = [json.loads(line) for line in open("/tna-lab/received")]
payloads = [r["body"] for r in requests]
checks = sys.argv[1:]
failed = [checks[i + 1] for i in range(0, len(checks), 2) if not eval(checks[i])]
print("; ".join(failed))
sys.exit(1 if failed else 0)
PY
}
service_pid() { lab systemctl show -P MainPID tna.service; }
journal_has() { lab journalctl -u tna.service -o cat | grep -qE "$1"; }
booted() { [[ "$(lab systemctl is-system-running 2>/dev/null)" =~ ^(running|degraded)$ ]]; }

wait_for booted || fail "the lab did not finish booting"

echo "== install"
lab dpkg -i /tna-lab/tna.deb >/dev/null
[ "$(lab systemctl is-enabled tna.service)" = enabled ] || fail "not enabled on install"
[ "$(lab systemctl is-active tna.service)" = active ] || fail "not started on install"
[ "$(lab stat -c '%a %U %G' /etc/tna/config.yaml)" = "600 root root" ] || fail "configuration readable beyond root"
lab sysctl -n net.ipv4.ping_group_range | grep -qx $'0\t2147483647' || fail "ping_group_range not applied on install"

# The packaged configuration's collector does not exist: the payload is cached, and the
# agent's line reaches the journal as written.
wait_for journal_has 'payload queued' || fail "no queued payload with the packaged configuration"
journal_has '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} server offline; payload queued' ||
  fail "the journal does not hold the agent's own line"

status="$(lab cat "/proc/$(service_pid)/status")"
uid="$(awk '/^Uid:/ {print $2}' <<<"$status")"
[ "$uid" -ne 0 ] || fail "the service runs as root"
for cap in CapPrm CapEff CapAmb; do
  grep -qx "$cap:"$'\t'"0000000000000000" <<<"$status" || fail "the service holds capabilities: $(grep "^$cap" <<<"$status")"
done
grep -qx $'NoNewPrivs:\t1' <<<"$status" || fail "the service may gain privileges"

# systemd's own checks, on the installed unit (manual page and program included).
lab systemd-analyze verify tna.service || fail "systemd-analyze verify"
lab systemd-analyze security --threshold=20 --no-pager tna.service | grep 'Overall exposure level' ||
  fail "exposure level above 2.0"

echo "== configured for the loopback collector"
lab sh -c "cat >/etc/tna/config.yaml" <<EOF
agent:
  id: auto
  name: Lab Agent
  interval_seconds: 3600
  cache_path: data/agent-cache.jsonl

server:
  url: http://127.0.0.1:$port
  token: $token

targets:
  ping:
    - name: loopback
      host: 127.0.0.1
    - name: loopback6
      host: ::1
EOF
lab systemctl restart tna.service
wait_for received 'payloads[-1]["agent_name"] == "Lab Agent"' "" || fail "no payload reached the collector"
agent_id="$(lab cat /var/lib/tna/data/agent-id)"
problems="$(received \
  'payloads[0]["agent_name"] == "Tresnel Agent"' "the payload cached with the packaged configuration was not sent first" \
  "all(r['path'] == '/api/v1/agent/metrics' and r['auth'] == 'Bearer $token' for r in requests)" \
    "delivery without the configured path and token" \
  '[(r["target"], r["success"]) for r in payloads[-1]["results"] if r["type"] == "ping"] == [("127.0.0.1", True), ("::1", True)]' \
    "ping failed in the sandbox: $(lab tail -n 1 /tna-lab/received)" \
  '[(t["target"], t["method"], t.get("reached")) for t in payloads[-1]["diagnosis"]["paths"]] == [("127.0.0.1", "icmp", True), ("::1", "icmp", True)]' \
    "the path trace had no ICMP socket in the sandbox: $(lab tail -n 1 /tna-lab/received)" \
  "payloads[-1]['agent_id'] == '$agent_id'" "the identifier delivered is not the one in /var/lib/tna")" ||
  fail "$problems"
[ "$(lab stat -c %u /var/lib/private/tna/data/agent-id)" -ne 0 ] || fail "state owned by root"

echo "== dashboard drop-in"
lab install -D -m 0644 /usr/share/doc/tna/examples/dashboard.conf /etc/systemd/system/tna.service.d/dashboard.conf
lab systemctl daemon-reload
count="$(lab sh -c 'wc -l </tna-lab/received')"
lab systemctl restart tna.service
wait_for lab sh -c 'curl -sf http://127.0.0.1:9090/api/snapshot | grep -q "\"agent_name\":\"Lab Agent\""' ||
  fail "the dashboard does not serve a snapshot"
[ "$(lab ss -Hltn 'sport = :9090' | awk '{print $4}')" = 127.0.0.1:9090 ] || fail "the dashboard listens beyond loopback"
wait_for received "len(requests) > $count" "" || fail "the dashboard does not deliver (--send)"
lab rm /etc/systemd/system/tna.service.d/dashboard.conf
lab systemctl daemon-reload
lab systemctl restart tna.service

echo "== upgrade"
lab dpkg-deb -R /tna-lab/tna.deb /tna-lab/next
lab sed -i 's/^Version: .*/&+1/' /tna-lab/next/DEBIAN/control
lab dpkg-deb --root-owner-group -Zgzip -b /tna-lab/next /tna-lab/next.deb >/dev/null
old_pid="$(service_pid)"
lab dpkg -i /tna-lab/next.deb >/dev/null
[[ "$(lab dpkg-query -W -f='${Version}' tna)" == *+1 ]] || fail "not upgraded"
lab grep -q 'name: Lab Agent' /etc/tna/config.yaml || fail "the upgrade replaced the edited configuration"
[ "$(lab systemctl is-active tna.service)" = active ] || fail "not running after the upgrade"
[ "$(service_pid)" != "$old_pid" ] || fail "not restarted on upgrade"

echo "== remove"
lab dpkg -r tna >/dev/null
[ "$(lab systemctl is-active tna.service)" != active ] || fail "still running after removal"
lab test ! -e /usr/bin/tna || fail "program left after removal"
lab test -e /etc/tna/config.yaml || fail "configuration removed before purge"
lab test -e /var/lib/private/tna/data/agent-id || fail "state removed before purge"

echo "== purge"
lab dpkg -P tna >/dev/null
left="$(lab sh -c 'ls -d /etc/tna /var/lib/tna /var/lib/private/tna /etc/systemd/system/*/tna.service \
  /var/lib/systemd/deb-systemd-helper-*/tna.service* /var/lib/systemd/deb-systemd-helper-*/*/tna.service* 2>/dev/null' || true)"
[ -z "$left" ] || fail "left after purge: $left"

cleanup
trap - EXIT
after="$(machine_state)"
[ "$after" = "$before" ] || { echo "FAIL: the machine changed: before: $before; after: $after"; exit 1; }
echo "service install, run, upgrade, removal and purge: ok"
