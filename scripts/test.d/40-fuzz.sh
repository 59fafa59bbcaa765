#!/usr/bin/env bash
# The archive reader's fuzz targets, about 20 seconds each.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/fuzz.sh 20
