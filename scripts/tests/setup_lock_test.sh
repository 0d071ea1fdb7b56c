#!/usr/bin/env bash
# scripts/setup against a stand-in apt-get that refuses at once, as the real one does while
# another apt run holds the dpkg lock, unless it is told to wait for the lock.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT

cat >"$fake/dpkg-query" <<'SH'
#!/bin/sh
exit 1
SH
cat >"$fake/id" <<'SH'
#!/bin/sh
echo 0
SH
cat >"$fake/apt-get" <<SH
#!/bin/sh
case " \$* " in
  *" DPkg::Lock::Timeout="[0-9]*) echo "apt-get \$*" >>"$fake/calls" ;;
  *) echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2; exit 100 ;;
esac
SH
chmod +x "$fake/dpkg-query" "$fake/id" "$fake/apt-get"

if ! PATH="$fake:$PATH" "$repo/scripts/setup" >"$fake/out" 2>&1; then
  echo "FAIL: scripts/setup did not wait for the lock:" >&2
  cat "$fake/out" >&2
  exit 1
fi
grep -q '^apt-get .*DPkg::Lock::Timeout=[0-9]* update' "$fake/calls" || { echo "FAIL: update without the lock wait" >&2; exit 1; }
grep -q '^apt-get .*DPkg::Lock::Timeout=[0-9]* install' "$fake/calls" || { echo "FAIL: install without the lock wait" >&2; exit 1; }
echo "ok"
