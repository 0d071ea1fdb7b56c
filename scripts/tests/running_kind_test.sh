#!/usr/bin/env bash
# scripts/devserver start on a cluster that is already running, called with the programs of
# another installation (PG_BINDIR) whose own TimescaleDB is of the other kind: the template is
# not rebuilt and keeps the kind of the server that runs.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/scripts/lib/test-cluster.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

export PG_BINDIR="${PG_BINDIR:-/usr/lib/postgresql/15/bin}"
work=$(mktemp -d /tmp/zelq-kind-test.XXXXXX)
chmod 755 "$work"
cluster="$work/server"
mkdir -m 755 "$cluster"
trap '"$repo/scripts/devserver" stop --dir "$cluster" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
start_cluster_in "$cluster" >/dev/null

# The template's oid (a rebuild makes a new database) and its comment, the stamp that ends in
# the TimescaleDB kind.
template() {
  PGPASSWORD=$(cat "$cluster/password") "$PG_BINDIR/psql" -X -q -A -t -F ' ' -h 127.0.0.1 -p "$cluster_port" \
    -U postgres -d postgres -c "SELECT oid, shobj_description(oid, 'pg_database') FROM pg_database
                                WHERE datname = 'zelq_template'"
}
before=$(template)
kind=${before##* }
case "$kind" in real|standin) ;; *) fail "the template's comment has no kind: $before" ;; esac

# Another installation of the same PostgreSQL: the same programs, but a share folder of its own
# whose TimescaleDB is of the other kind (a real extension's control file beside the running
# stand-in; none beside the running real one, so that the stand-in would go there).
client="$work/client-bin"
share="$work/client-share"
mkdir -p "$client" "$share/extension"
for program in "$PG_BINDIR"/*; do
  ln -s "$program" "$client/"
done
rm -f "$client/pg_config"
cat >"$client/pg_config" <<EOF
#!/bin/sh
if [ "\$1" = --sharedir ]; then echo "$share"; else exec "$PG_BINDIR/pg_config" "\$@"; fi
EOF
chmod +x "$client/pg_config"
if [ "$kind" = standin ]; then
  printf "comment = 'TimescaleDB of another installation'\ndefault_version = '2.28.3'\n" \
    >"$share/extension/timescaledb.control"
  other=real
else
  other=standin
fi
client_kind=$(PG_BINDIR="$client" "$repo/server/install-standin" 2>/dev/null)
[ "$client_kind" = "$other" ] || fail "the other installation's kind is $client_kind, not $other"

out=$(PG_BINDIR="$client" "$repo/scripts/devserver" start --dir "$cluster" 2>&1) ||
  { echo "$out" >&2; fail "the start on the running cluster failed"; }
after=$(template)
echo "$out" | grep -q "zelq_template built" && { echo "$out" >&2; fail "the template was rebuilt"; }
[ "$after" = "$before" ] || fail "the template changed from '$before' to '$after'"
[ "${after##* }" = "$kind" ] || fail "the template's kind is ${after##* }, the server's is $kind"
echo "ok"
