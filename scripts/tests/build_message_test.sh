#!/usr/bin/env bash
# scripts/build against a stand-in cmake: it says that it is building and names the log before
# cmake runs, on stderr, and the build folder stays the last line of stdout (scripts/test and
# scripts/run take it from there).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT

cat >"$fake/cmake" <<SH
#!/bin/sh
echo "cmake \$*" >>"$fake/events"
SH
chmod +x "$fake/cmake"

build="$fake/out"
folder=$(PATH="$fake:$PATH" ZELQ_BUILD_DIR="$build" "$repo/scripts/build" 2>>"$fake/events" | tail -n 1)

[ "$folder" = "$build" ] || { echo "FAIL: last stdout line is '$folder', not $build" >&2; exit 1; }
first=$(head -n 1 "$fake/events")
case "$first" in
  *building*"$build/build.log"*) ;;
  *) echo "FAIL: the first thing said is not the build line naming the log:" >&2; cat "$fake/events" >&2; exit 1 ;;
esac
[ "$(grep -c '^cmake ' "$fake/events")" = 2 ] || { echo "FAIL: cmake did not configure and build:" >&2; cat "$fake/events" >&2; exit 1; }
echo "ok"
