#!/usr/bin/env bash
# What `make run` starts, from the given build folder.
set -euo pipefail
build=${1:-build/release}
exec "$build/tools/control-demo/quorvel-control-demo"
