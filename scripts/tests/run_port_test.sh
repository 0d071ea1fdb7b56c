#!/usr/bin/env bash
# scripts/run with the server of its folder already running on another port than 22400: the
# login it prints names the port the server listens on. Build and program are stand-ins.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/scripts/lib/test-cluster.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

fake=$(mktemp -d /tmp/zelq-run-test.XXXXXX)
chmod 755 "$fake"
cluster="$fake/server"
mkdir -m 755 "$cluster"
trap '"$repo/scripts/devserver" stop --dir "$cluster" >/dev/null 2>&1 || true; rm -rf "$fake"' EXIT
start_cluster_in "$cluster" >/dev/null

printf '#!/bin/sh\n' >"$fake/cmake"
mkdir -p "$fake/build/bin"
printf '#!/bin/sh\necho "program started"\n' >"$fake/build/bin/helmframe"
chmod +x "$fake/cmake" "$fake/build/bin/helmframe"

out=$(PATH="$fake:$PATH" ZELQ_SKIP_SETUP=1 ZELQ_BUILD_DIR="$fake/build" ZELQ_SERVER_DIR="$cluster" \
      QT_QPA_PLATFORM=offscreen "$repo/scripts/run" 2>&1) || { echo "$out" >&2; fail "scripts/run failed"; }
echo "$out" | grep -q "program started" || { echo "$out" >&2; fail "the program was not started"; }
echo "$out" | grep -Eq "^  port +$cluster_port\$" || { echo "$out" >&2; fail "the port $cluster_port is not named"; }
echo "ok"
