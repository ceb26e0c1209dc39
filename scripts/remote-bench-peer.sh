#!/usr/bin/env bash
# Runs the loopback benchmark (build/release/bin/RemoteBench) with the peer
# server's lines: a throwaway PostgreSQL cluster in a new folder under
# /tmp, on a free loopback port, stopped and removed at the end. Run as
# root, the server runs as the "postgres" account.
#   scripts/remote-bench-peer.sh [RemoteBench arguments]
# PG_BIN names the server's programs (default /usr/lib/postgresql/15/bin);
# createdb is taken from there or from the PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${PG_BIN:-/usr/lib/postgresql/15/bin}
bench=build/release/bin/RemoteBench
[ -x "$bench" ] || { echo "build RemoteBench first: cmake --build build/release --target RemoteBench" >&2; exit 1; }

as_server=()
folder=$(mktemp -d /tmp/remotebench-peer.XXXXXX)
if [ "$(id -u)" -eq 0 ]; then
  as_server=(runuser -u postgres --)
  chown postgres "$folder"
fi
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
stop() {
  "${as_server[@]}" "$bin/pg_ctl" -D "$folder/data" -m fast stop >/dev/null 2>&1 || true
  rm -rf "$folder"
}
trap stop EXIT
"${as_server[@]}" "$bin/initdb" -D "$folder/data" -A trust -U bench >/dev/null
"${as_server[@]}" "$bin/pg_ctl" -D "$folder/data" -l "$folder/log" -w \
  -o "-p $port -k $folder -c listen_addresses=127.0.0.1" start >/dev/null
# The client programs may live apart from the server's (a server built on
# its own beside the distribution's client package).
createdb=$bin/createdb
[ -x "$createdb" ] || createdb=$(command -v createdb)
"$createdb" -h 127.0.0.1 -p "$port" -U bench bench
CARTAVELO_BENCH_PG="host=127.0.0.1 port=$port user=bench dbname=bench" "$bench" "$@"
