#!/usr/bin/env bash
# Builds the benchmarks that set the engine beside SQLite where a records
# clerk waits, runs each of their lines once (engine and SQLite in the same
# run, the median of the line's repetitions) and prints the table as
# markdown: workload, engine time, SQLite time (wall clock), engine / SQLite,
# the same ratio of CPU times (steadier on a busy machine, blind to waits
# for the disk), and the caches and durability both sides ran with (from
# the lines' labels).
#
#   scripts/bench-table.sh                 build, run, print the table
#   BENCH_CACHE_MB=128 scripts/bench-table.sh
#                                          the equal cache of the application
#                                          benchmarks (default 64 MB); each of
#                                          them also runs with each side's
#                                          default cache
#   BENCH_TABLE_KEEP=dir scripts/bench-table.sh
#                                          keeps every run's JSON and console
#                                          output in dir
#
# The release build tree is configured when it is missing. Every run's
# console output goes to its log beside the JSON; a run that fails stops
# the script with its log's end. A whole run takes ten minutes or more (the
# synced next-ID lines wait for the disk; the filter table has a million
# rows); the table is put together by python3.
set -euo pipefail
cd "$(dirname "$0")/.."

cache_mb="${BENCH_CACHE_MB:-64}"
benches=(FolderSearchBench QueryDataSetBench SmallQueryBench BoxListBench SelectBench FilterBlobBench
  RecordWritingBench NextIDBench)

[ -f build/release/build.ninja ] || scripts/setup.sh release
cmake --build build/release -j2 --target "${benches[@]}" >&2

if [ -n "${BENCH_TABLE_KEEP:-}" ]; then
  out="$BENCH_TABLE_KEEP"
  mkdir -p "$out"
else
  out="$(mktemp -d)"
  trap 'rm -rf "$out"' EXIT
fi

# run TAG CACHE_MB PROGRAM FILTER: one run of PROGRAM's lines matching
# FILTER, the application benchmarks' caches equal at CACHE_MB (empty: each
# side's default), into TAG.json and TAG.log.
run() {
  local tag="$1" cache="$2" program="$3" filter="$4"
  echo "running $program ($tag)" >&2
  if ! env CARTAVELO_BENCH_CACHE_MB="$cache" "build/release/bin/$program" --benchmark_filter="$filter" \
    --benchmark_out="$out/$tag.json" --benchmark_out_format=json >"$out/$tag.log" 2>&1; then
    echo "$program failed:" >&2
    tail -20 "$out/$tag.log" >&2
    exit 1
  fi
}

for cache in "$cache_mb" ""; do
  kind="${cache:+equal}"
  kind="${kind:-default}"
  run "foldersearch-$kind" "$cache" FolderSearchBench '^BM_(FillFolderSearchGrid|SqliteFolderSearch)'
  run "querydataset-$kind" "$cache" QueryDataSetBench '^BM_(QueryDataSet|Sqlite)(/|$)'
  run "smallquery-$kind" "$cache" SmallQueryBench '^BM_(EngineQueryRound|EngineMemoryRound|SqliteFileRound|SqliteMemoryRound)(/|$)'
  run "boxlist-$kind" "$cache" BoxListBench '^BM_(FillStorageBoxGrid|SqliteBoxGrid)'
  run "nextid-$kind" "$cache" NextIDBench '^BM_(GetNextID|Sqlite)/'
done
run select "" SelectBench '^BM_(Engine|Sqlite)(InnerJoin|LeftJoin|InSelect|BoxListWarm|BoxListScoped|BoxListLocked)(/|$)'
run filter "" FilterBlobBench '^BM_(Engine|Sqlite)FilterScan(/|$)'
run delete "" RecordWritingBench '^BM_(EngineDelete|SqliteDelete)(/|$)'
run autocommit "" RecordWritingBench '^BM_(Engine|Sqlite)(InsertNoTransaction|UpdateNoTransaction|InsertAutocommit|UpdateAutocommit)/'

python3 - "$out" <<'EOF'
import json, os, re, sys

out = sys.argv[1]

def lines(tag):
    """Every line of a run by name: its median (or its one run), in ms, and its label and counters."""
    path = os.path.join(out, tag + ".json")
    if not os.path.exists(path):
        return {}
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}
    found = {}
    labels = {}
    for run in json.load(open(path))["benchmarks"]:
        # The line's name and arguments, without how it was run.
        name = re.sub(r"/(iterations|repeats|min_time|real_time|manual_time|threads)(:[0-9.a-z]+)?", "",
                      run.get("run_name", run["name"]))
        if run.get("label"):
            labels[name] = run["label"]
        median = run.get("run_type") == "aggregate" and run.get("aggregate_name") == "median"
        single = run.get("run_type") == "iteration" and int(run.get("repetitions", 1)) <= 1
        if median or single:
            unit = scale[run["time_unit"]]
            found[name] = dict(run, ms=run["real_time"] * unit, cpu_ms=run["cpu_time"] * unit)
    for name, run in found.items():
        run["label"] = labels.get(name, "")
    return found

def shown(ms):
    if ms >= 1000:
        return "%.2f s" % (ms / 1000)
    if ms >= 1:
        return "%.1f ms" % ms
    return "%.1f µs" % (ms * 1000)

rows = []

def row(workload, tag, engine, sqlite, per=1):
    found = lines(tag)
    if engine not in found or sqlite not in found:
        rows.append((workload, "—", "—", "—", "—", "not run", ""))
        return
    e, s = found[engine], found[sqlite]
    em, sm = e["ms"] / per, s["ms"] / per
    label = e["label"] or s["label"]
    cache, _, durability = label.partition("; ")
    cpu = "%.2f" % (e["cpu_ms"] / s["cpu_ms"]) if s["cpu_ms"] > 0 else "—"
    rows.append((workload, shown(em), shown(sm), "%.2f" % (em / sm) if sm > 0 else "—", cpu, cache, durability))

kinds = ("equal", "default")
for kind in kinds:
    row("folder search grid (IN sub-select, 7 joins), 50,000 folders", "foldersearch-" + kind,
        "BM_FillFolderSearchGrid", "BM_SqliteFolderSearch")
for kind in kinds:
    row("query component, SELECT of 10,000 rows", "querydataset-" + kind, "BM_QueryDataSet", "BM_Sqlite")
for kind in kinds:
    row("small SELECT, whole round, per query of 1,500 (vs SQLite file)", "smallquery-" + kind,
        "BM_EngineQueryRound", "BM_SqliteFileRound", per=1500)
for kind in kinds:
    row("small SELECT, whole round, per query of 1,500, in memory (each side's in-memory database)",
        "smallquery-" + kind, "BM_EngineMemoryRound", "BM_SqliteMemoryRound", per=1500)
for kind in kinds:
    row("storage-box grid, 10,000 boxes", "boxlist-" + kind, "BM_FillStorageBoxGrid", "BM_SqliteBoxGrid")
for synced, allocations in (("1", 1000), ("0", 10000)):
    for kind in kinds:
        args = "/synced:%s/allocations:%d" % (synced, allocations)
        row("next ID, per allocation (%s)" % ("synced" if synced == "1" else "unsynced"), "nextid-" + kind,
            "BM_GetNextID" + args, "BM_Sqlite" + args, per=allocations)
row("box list with a lookup per box (prepared statement, point lookups)", "select", "BM_EngineBoxListWarm",
    "BM_SqliteBoxListWarm")
row("the same, a read lock per lookup on both sides (SQLite's box statement read to its end first)", "select",
    "BM_EngineBoxListWarm", "BM_SqliteBoxListLocked")
row("the same, the lookups in one read scope (SQLite's run under the lock of its stepping box statement)", "select",
    "BM_EngineBoxListScoped", "BM_SqliteBoxListWarm")
row("inner join 10k x 10k", "select", "BM_EngineInnerJoin", "BM_SqliteInnerJoin")
row("left join 10k x 10k", "select", "BM_EngineLeftJoin", "BM_SqliteLeftJoin")
row("IN (sub-select)", "select", "BM_EngineInSelect", "BM_SqliteInSelect")
row("filter evaluated record by record, 1,000,000 rows", "filter", "BM_EngineFilterScan", "BM_SqliteFilterScan")
row("delete 100k in commits of 1,000", "delete", "BM_EngineDelete", "BM_SqliteDelete")
row("insert outside a transaction, per row of 1,000", "autocommit", "BM_EngineInsertNoTransaction/1000",
    "BM_SqliteInsertAutocommit/1000", per=1000)
row("update of one row by its ID outside a transaction, per row of 1,000 (table of 5,000)", "autocommit",
    "BM_EngineUpdateNoTransaction/1000", "BM_SqliteUpdateAutocommit/1000", per=1000)

print("| workload | engine | SQLite | engine / SQLite | same, CPU time | cache | durability |")
print("|---|---|---|---|---|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
EOF
