# Sourced by scripts/test, scripts/screenshots and bench/run: starts a throw-away cluster on a
# free port, exports ZELQ_TEST_PG* for it and removes it when the calling script exits.
# Needs $repo set to the checkout.

# The local TCP ports of this machine's sockets in any state (listening, connected, closing),
# IPv4 and IPv6, one decimal number a line. A connect test sees only listeners, not the local
# end of an outgoing connection, which a bind on that port meets all the same.
local_ports_in_use() {
  local file
  for file in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$file" ] || continue
    # second column: address:port in hexadecimal
    awk 'NR > 1 { split($2, a, ":"); print a[2] }' "$file"
  done | while read -r hex; do echo $((16#$hex)); done | sort -u
}

# The ports to choose from: below the kernel's ephemeral range, where outgoing connections take
# their local ports (above it when too little lies below), never the dev server's 22400.
port_choice_range() {
  local low=32768 high=60999
  if [ -r /proc/sys/net/ipv4/ip_local_port_range ]; then
    read -r low high </proc/sys/net/ipv4/ip_local_port_range
  fi
  if [ "$low" -gt 11024 ]; then
    echo "10000 $((low - 1))"
  else
    echo "$((high + 1)) 65535"
  fi
}

# A port outside the ephemeral range that no local socket uses.
free_port() {
  local first last in_use port
  read -r first last < <(port_choice_range)
  in_use=" $(local_ports_in_use | tr '\n' ' ') "
  for _ in $(seq 1 200); do
    port=$((first + (RANDOM * 32768 + RANDOM) % (last - first + 1)))
    [ "$port" = 22400 ] && continue
    case "$in_use" in *" $port "*) continue ;; esac
    echo "$port"
    return 0
  done
  echo "no free port found in $first-$last" >&2
  return 1
}

# start_cluster_in DIR [FIRST_PORT]: starts the cluster of DIR on FIRST_PORT (default: a free
# port); when the server cannot bind its port (taken since it was chosen), tries other free
# ports. Sets cluster_port. The devserver's lines go to stdout.
start_cluster_in() {
  local dir=$1 port=${2:-} log="$1/server.log" before attempt
  for attempt in 1 2 3 4 5; do
    [ -n "$port" ] || port=$(free_port)
    before=0
    [ -f "$log" ] && before=$(wc -c <"$log")
    if "$repo/scripts/devserver" start --dir "$dir" --port "$port"; then
      cluster_port=$port
      return 0
    fi
    if ! tail -c +"$((before + 1))" "$log" 2>/dev/null | grep -q 'could not bind\|could not create any TCP/IP sockets'; then
      return 1
    fi
    echo "test cluster: port $port is taken, trying another" >&2
    port=""
  done
  echo "test cluster: no port could be bound after $attempt tries" >&2
  return 1
}

start_test_cluster() {
  test_cluster=$(mktemp -d /tmp/zelq-test-cluster.XXXXXX)
  chmod 755 "$test_cluster"
  trap stop_test_cluster EXIT
  trap 'exit 130' INT TERM
  start_cluster_in "$test_cluster"
  export ZELQ_TEST_PGHOST=127.0.0.1
  export ZELQ_TEST_PGPORT="$cluster_port"
  export ZELQ_TEST_PGUSER=postgres
  ZELQ_TEST_PGPASSWORD=$(cat "$test_cluster/password")
  export ZELQ_TEST_PGPASSWORD
}

stop_test_cluster() {
  "$repo/scripts/devserver" stop --dir "$test_cluster" >/dev/null 2>&1 || true
  rm -rf "$test_cluster"
}
