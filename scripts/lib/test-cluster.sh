# Sourced by scripts/test and scripts/screenshots: starts a throw-away cluster on a free port,
# exports ZELQ_TEST_PG* for it and removes it when the calling script exits.
# Needs $repo set to the checkout.

free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((30000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "no free port found" >&2
  return 1
}

start_test_cluster() {
  test_cluster=$(mktemp -d /tmp/zelq-test-cluster.XXXXXX)
  chmod 755 "$test_cluster"
  local port
  port=$(free_port)
  trap stop_test_cluster EXIT
  trap 'exit 130' INT TERM
  "$repo/scripts/devserver" start --dir "$test_cluster" --port "$port"
  export ZELQ_TEST_PGHOST=127.0.0.1
  export ZELQ_TEST_PGPORT="$port"
  export ZELQ_TEST_PGUSER=postgres
  ZELQ_TEST_PGPASSWORD=$(cat "$test_cluster/password")
  export ZELQ_TEST_PGPASSWORD
}

stop_test_cluster() {
  "$repo/scripts/devserver" stop --dir "$test_cluster" >/dev/null 2>&1 || true
  rm -rf "$test_cluster"
}
