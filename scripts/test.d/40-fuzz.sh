#!/usr/bin/env bash
# Every fuzz target briefly (10 seconds each, side by side); scripts/fuzz.sh runs them longer.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/fuzz.sh 10
