#!/usr/bin/env bash
# The test cluster's port: chosen outside the kernel's ephemeral range and away from every local
# socket, the local ends of outgoing connections included; a start whose port is taken by the
# time the server binds it moves to another port. Needs the running test cluster
# (ZELQ_TEST_PGPORT), whose port serves as the taken one.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/scripts/lib/test-cluster.sh"
: "${ZELQ_TEST_PGPORT:?needs the test cluster (run through scripts/test)}"
fail() { echo "FAIL: $*" >&2; exit 1; }

# An outgoing connection: its local port is one a connect test cannot see.
exec 3<>"/dev/tcp/127.0.0.1/$ZELQ_TEST_PGPORT"
inode=$(readlink "/proc/$$/fd/3" | tr -dc '0-9')
local_hex=$(awk -v inode="$inode" '$10 == inode { split($2, a, ":"); print a[2] }' /proc/net/tcp /proc/net/tcp6 | head -n 1)
[ -n "$local_hex" ] || fail "the outgoing connection is not in /proc/net/tcp"
outgoing_port=$((16#$local_hex))
in_use=" $(local_ports_in_use | tr '\n' ' ') "
for port in "$outgoing_port" "$ZELQ_TEST_PGPORT"; do
  case "$in_use" in *" $port "*) ;; *) fail "port $port in use is not listed" ;; esac
done

read -r ephemeral_low ephemeral_high </proc/sys/net/ipv4/ip_local_port_range
for _ in $(seq 1 40); do
  port=$(free_port)
  [ "$port" -ge 1024 ] && [ "$port" -le 65535 ] || fail "port $port out of bounds"
  if [ "$port" -ge "$ephemeral_low" ] && [ "$port" -le "$ephemeral_high" ]; then
    fail "port $port lies in the ephemeral range $ephemeral_low-$ephemeral_high"
  fi
  case "$in_use" in *" $port "*) fail "port $port is in use" ;; esac
  [ "$port" != 22400 ] || fail "the dev server's port was chosen"
done
exec 3>&-

# A start on a taken port: the server cannot bind it, the start takes another one.
cluster=$(mktemp -d /tmp/zelq-port-test.XXXXXX)
chmod 755 "$cluster"
trap '"$repo/scripts/devserver" stop --dir "$cluster" >/dev/null 2>&1 || true; rm -rf "$cluster"' EXIT
start_cluster_in "$cluster" "$ZELQ_TEST_PGPORT" >/dev/null 2>"$cluster/start.err" ||
  { cat "$cluster/start.err" >&2; fail "the start did not move to another port"; }
[ "$cluster_port" != "$ZELQ_TEST_PGPORT" ] || fail "the start claims the taken port"
grep -q "port $ZELQ_TEST_PGPORT is taken" "$cluster/start.err" || fail "the move to another port was not said"
"$repo/scripts/devserver" status --dir "$cluster" | grep -q "127.0.0.1:$cluster_port," ||
  fail "the cluster does not run on port $cluster_port"
echo "ok"
