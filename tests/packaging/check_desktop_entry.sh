#!/usr/bin/env bash
# desktop-file-validate passes (hints are allowed, errors and warnings are not).
set -euo pipefail
out=$(desktop-file-validate "$1" 2>&1) || { echo "$out"; exit 1; }
if grep -E ': (error|warning):' <<<"$out"; then exit 1; fi
grep -qx 'Categories=Graphics;MedicalSoftware;Science;' "$1"
grep -qx 'Icon=orvane' "$1"
echo "ok: $1"
