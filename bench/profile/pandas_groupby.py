#!/usr/bin/python3
"""The grouping of profile-query done with pandas, for the benchmark.

Loads the CSV that `zyr-profile generate --csv` writes (the same samples as
the report), then computes per group what profile-query computes: samples,
distinct tiles, distinct (phase, epoch) pairs, busy time as the union of the
intervals per (phase, epoch) on each tile's own time axis, work, p95 and
maximum duration, first and last offset; sorts by busy time and prints the
first groups as profile-query's lines. Only the grouping is timed, not the
load. Prints one JSON line of figures on standard error.
"""
import argparse
import json
import resource
import sys
import time

import numpy as np
import pandas as pd


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("csv")
    ap.add_argument("--group-by", choices=["kernel", "tile"], default="kernel")
    ap.add_argument("--limit", type=int, default=20)
    args = ap.parse_args()

    t0 = time.perf_counter()
    df = pd.read_csv(
        args.csv,
        usecols=["physical_tile", "start_cycle", "end_cycle", "phase", "epoch", "kind", "operation", "kernel"],
        dtype={"physical_tile": np.uint32, "start_cycle": np.int64, "end_cycle": np.int64, "phase": np.uint32,
               "epoch": np.uint32, "kind": "category", "operation": "category", "kernel": "category"},
        keep_default_na=False)
    load_s = time.perf_counter() - t0
    frame_bytes = int(df.memory_usage(deep=True).sum())

    t1, c1 = time.perf_counter(), time.process_time()
    # Each tile's time axis starts at its first sample; counters wrap at 2^32.
    first = df.groupby("physical_tile", sort=False)["start_cycle"].transform("first")
    offset = (df["start_cycle"] - first) % (1 << 32)
    duration = (df["end_cycle"] - df["start_cycle"]) % (1 << 32)
    end = offset + duration
    span = int(end.max()) if len(df) else 0
    if args.group_by == "kernel":
        key = df["kernel"].cat.rename_categories(lambda c: c if c != "" else "(no kernel)")
    else:
        key = pd.Categorical(df["physical_tile"])
    w = pd.DataFrame({"key": key, "tile": df["physical_tile"], "phase": df["phase"], "epoch": df["epoch"],
                      "offset": offset, "end": end, "duration": duration})
    g = w.groupby("key", observed=True, sort=False)
    agg = g.agg(samples=("duration", "size"), tiles=("tile", "nunique"), work=("duration", "sum"),
                maximum=("duration", "max"), first=("offset", "min"), last=("end", "max"))
    agg["p95"] = g["duration"].quantile(0.95, interpolation="lower")
    agg["phases"] = w[["key", "phase", "epoch"]].drop_duplicates().groupby("key", observed=True).size()
    # Busy time, vectorised: order by (group, phase, epoch, offset); within one
    # (group, phase, epoch), an interval starts a new block when it begins
    # after every earlier end. Shifting each run by its run number times 2^34
    # (above any end) turns the per-run running maximum into a global one.
    codes = w["key"].cat.codes.to_numpy(np.int64)
    phase, epoch = w["phase"].to_numpy(np.int64), w["epoch"].to_numpy(np.int64)
    off, stop = w["offset"].to_numpy(np.int64), w["end"].to_numpy(np.int64)
    order = np.lexsort((off, epoch, phase, codes))
    codes, phase, epoch, off, stop = codes[order], phase[order], epoch[order], off[order], stop[order]
    new_run = np.ones(len(order), dtype=bool)
    new_run[1:] = (codes[1:] != codes[:-1]) | (phase[1:] != phase[:-1]) | (epoch[1:] != epoch[:-1])
    lift = np.cumsum(new_run) << 34
    reach = np.maximum.accumulate(stop + lift)
    new_block = new_run.copy()
    new_block[1:] |= (off[1:] + lift[1:]) > reach[:-1]
    starts = np.flatnonzero(new_block)
    ends = np.append(starts[1:], len(order)) - 1
    lengths = (reach[ends] - lift[ends]) - off[starts]
    busy = np.bincount(codes[starts], weights=lengths, minlength=len(w["key"].cat.categories)).astype(np.int64)
    agg["busy"] = pd.Series(busy, index=w["key"].cat.categories)
    agg["name"] = [str(k) if args.group_by == "kernel" else f"tile {k}" for k in agg.index]
    top = agg.sort_values(["busy", "first", "name"], ascending=[False, True, True], kind="stable").head(args.limit)
    group_s, group_cpu_s = time.perf_counter() - t1, time.process_time() - c1

    print(f"tiles={df['physical_tile'].nunique()} matched={len(df)}/{len(df)} spanCycles={span}")
    for r in top.itertuples():
        print(f'name="{r.name}" phases={r.phases} tiles={r.tiles} samples={r.samples} phaseCycles={r.busy} '
              f"workCycles={r.work} p95={r.p95} max={r.maximum}")
    peak_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"load_s": load_s, "group_s": group_s, "group_cpu_s": group_cpu_s, "peak_kb": peak_kb,
                      "frame_bytes": frame_bytes}), file=sys.stderr)


if __name__ == "__main__":
    main()
