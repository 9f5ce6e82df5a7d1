#!/usr/bin/env bash
# Each manual page renders with man -l and groff reports no warning.
set -euo pipefail
for page in "$@"; do
  out=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  if [ -n "$out" ]; then echo "$page: $out"; exit 1; fi
  MANWIDTH=80 LC_ALL=C.UTF-8 man -E UTF-8 -l "$page" | grep -q '^NAME' || { echo "$page: no NAME section"; exit 1; }
done
echo "ok: $*"
