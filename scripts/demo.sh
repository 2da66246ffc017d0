#!/usr/bin/env bash
# Builds the tool and shows what it does today.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja > /dev/null
cmake --build build --target vestrelplay2
build/vestrelplay2 || true
