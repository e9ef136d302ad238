#!/usr/bin/python3
"""Profile query benchmark: profile-query against the floor and against pandas.

Generates (once, into BUILD/bench-data/profile/) a synthetic report of
1,472 tiles x 10,000 samples with zyr-profile, and the same samples as CSV.
Then measures, as separate processes, wall time, CPU time and peak resident
memory of:

  floor      zyr-bench-profile-floor: maps the report and reads every field
             and every text byte, building nothing (no reader can do less)
  inspect    zyr-cli profile-inspect REPORT (reading the report, nothing more)
  default    zyr-cli profile-query REPORT
  tile       zyr-cli profile-query REPORT --group-by tile
  json       zyr-cli profile-query REPORT --json
  trace      zyr-cli profile-timeline REPORT -o trace.json (all samples)
  trace.gz   the same, gzip-compressed
  picture    zyr-cli profile-timeline REPORT -o picture.svg
  pandas     the same groupings in pandas (pandas_groupby.py), timing only the
             grouping, not the CSV load

in rounds: each round runs every command once, in turn, so that a change in
the machine's load touches all of them alike; the figures are the medians
over the rounds. It prints the ratios to the floor with their goals
(profile-inspect 1.3x, profile-query 1.5x in each form, the query's peak
0.6 GB) and the load average, and the timelines against profile-query
(their targets are 2.5x for the trace and 1.5x for the picture). The results of pandas are compared with profile-query's
lines, so both are known to compute the same thing.

  cmake -S . -B build-bench -DZYR_BENCH=ON
  cmake --build build-bench --target zyr-cli zyr-profile zyr-bench-profile-floor
  bench/profile/run.py --build build-bench [--runs 3] [--tiles N --samples N] [--no-pandas]

The data take about 3.5 GB of disk (report and CSV); pandas needs about
3.5 GB of memory to load the CSV. On a busy machine compare the CPU columns.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path


def run_once(argv, env=None):
    """Wall time, CPU time, peak RSS and output of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out_parts = []
    while True:
        chunk = proc.stdout.read(1 << 20)
        if not chunk:
            break
        out_parts.append(chunk)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{' '.join(argv)} failed ({code}): {err.decode(errors='replace')}")
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "peak_mb": usage.ru_maxrss / 1024,
            "out": b"".join(out_parts).decode(), "err": err.decode()}


def measure_rounds(commands, rounds):
    """Runs every command once per round, in turn; medians of wall and CPU
    time, the largest peak, and the last output, per command."""
    runs = {name: [] for name in commands}
    for _ in range(rounds):
        for name, argv in commands.items():
            runs[name].append(run_once(argv))
    return {name: {"wall": statistics.median(r["wall"] for r in rs), "cpu": statistics.median(r["cpu"] for r in rs),
                   "peak_mb": max(r["peak_mb"] for r in rs), "out": rs[-1]["out"], "err": rs[-1]["err"]}
            for name, rs in runs.items()}


def measure(argv, runs, env=None):
    return measure_rounds({"one": argv}, runs)["one"]


def report_lines(text):
    # Drop log records (they start with a timestamp).
    return [l for l in text.splitlines() if not (len(l) > 20 and l[4] == "-" and l[10] == "T")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build-bench")
    ap.add_argument("--tiles", type=int, default=1472)
    ap.add_argument("--samples", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--no-pandas", action="store_true")
    args = ap.parse_args()

    build = Path(args.build).resolve()
    cli = build / "cli" / "zyr-cli"
    floor = build / "bench" / "profile" / "zyr-bench-profile-floor"
    tool = build / "tools" / "profile" / "zyr-profile"
    data = build / "bench-data" / "profile"
    data.mkdir(parents=True, exist_ok=True)
    report = data / f"profile-{args.tiles}x{args.samples}.bin"
    csv = data / f"profile-{args.tiles}x{args.samples}.csv"
    if not report.exists() or not csv.exists():
        print(f"generating {report.name} and {csv.name} ...", flush=True)
        subprocess.run([str(tool), "generate", str(report), "--tiles", str(args.tiles), "--samples",
                        str(args.samples), "--kernels", "300", "--operations", "400", "--epochs", "4", "--phases",
                        "50", "--metadata", "2", "--wrap", "--csv", str(csv)], check=True)
    print(f"report {report.stat().st_size / 2**20:.0f} MiB, CSV {csv.stat().st_size / 2**20:.0f} MiB, "
          f"{args.tiles * args.samples:,} samples\n", flush=True)

    timelines = data / "timeline"
    timelines.mkdir(exist_ok=True)
    outputs = {"trace": "trace.json", "trace.gz": "trace.json.gz", "picture": "picture.svg"}
    commands = {
        "floor": [str(floor), str(report)],
        "inspect": [str(cli), "profile-inspect", str(report)],
        "default": [str(cli), "profile-query", str(report)],
        "tile": [str(cli), "profile-query", str(report), "--group-by", "tile"],
        "json": [str(cli), "profile-query", str(report), "--json"],
    }
    # The timelines write gigabytes whose write-back would land on the next
    # round's runs, so they have rounds of their own, after the others.
    rows = measure_rounds(commands, args.runs)
    rows.update(measure_rounds({name: [str(cli), "profile-timeline", str(report), "-o", str(timelines / output)]
                                for name, output in outputs.items()}, args.runs))
    floor_out = dict(kv.split("=") for kv in rows["floor"]["out"].split())

    f = rows["floor"]
    goals = {"inspect": 1.3, "default": 1.5, "tile": 1.5, "json": 1.5}
    print(f"medians of {args.runs} alternating rounds; load average {os.getloadavg()[0]:.2f}\n")
    print(f"{'run':<10} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9} {'wall/floor':>11} {'cpu/floor':>10} "
          f"{'mem/floor':>10}  goal")
    for name, r in rows.items():
        goal = f"  <= {goals[name]}x: {'met' if r['wall'] / f['wall'] <= goals[name] else 'NOT met'}" \
            if name in goals else ""
        print(f"{name:<10} {r['wall']:>8.2f} {r['cpu']:>8.2f} {r['peak_mb']:>9.0f} {r['wall'] / f['wall']:>11.2f} "
              f"{r['cpu'] / f['cpu']:>10.2f} {r['peak_mb'] / f['peak_mb']:>10.2f}{goal}")
    peak = max(rows[name]["peak_mb"] for name in ("default", "tile", "json")) * 2**20 / 1e9
    print(f"\nprofile-query peak: {peak:.3f} GB (goal <= 0.6 GB: {'met' if peak <= 0.6 else 'NOT met'})")

    q = rows["default"]
    print(f"\n{'timeline':<10} {'wall/query':>11} {'cpu/query':>10} {'mem/query':>10} {'output MiB':>11}")
    for name, output in outputs.items():
        r = rows[name]
        print(f"{name:<10} {r['wall'] / q['wall']:>11.2f} {r['cpu'] / q['cpu']:>10.2f} {r['peak_mb'] / q['peak_mb']:>10.2f} "
              f"{(timelines / output).stat().st_size / 2**20:>11.1f}")

    texts, text_bytes, long_bytes = (int(floor_out[k]) for k in ("texts", "text_bytes", "long_text_bytes"))
    naive = texts * 32 + long_bytes
    print(f"\ntexts in the report: {texts:,} ({text_bytes / 2**20:.0f} MiB of characters); a copy of each as a "
          f"std::string: {naive / 2**20:.0f} MiB; profile-query peak: {rows['default']['peak_mb']:.0f} MiB "
          f"({rows['default']['peak_mb'] * 2**20 / naive:.2f} of that)")

    if args.no_pandas:
        return
    script = Path(__file__).with_name("pandas_groupby.py")
    print(f"\n{'pandas':<10} {'load s':>8} {'group s':>8} {'cpu s':>8} {'peak MiB':>9} {'frame MiB':>10} "
          f"{'vs ours wall':>13} {'vs ours cpu':>12}  same result")
    for name, group in (("default", "kernel"), ("tile", "tile")):
        r = measure(["/usr/bin/python3", str(script), str(csv), "--group-by", group], 1)
        p = json.loads(r["err"].strip().splitlines()[-1])
        ours = report_lines(rows[name]["out"])
        theirs = r["out"].splitlines()
        same = ours[1:] == theirs[1:] and ours[0].split(" spanMs=")[0] == theirs[0]
        print(f"{group:<10} {p['load_s']:>8.1f} {p['group_s']:>8.2f} {p['group_cpu_s']:>8.2f} {p['peak_kb'] / 1024:>9.0f} "
              f"{p['frame_bytes'] / 2**20:>10.0f} {p['group_s'] / rows[name]['wall']:>13.1f} "
              f"{p['group_cpu_s'] / rows[name]['cpu']:>12.1f}  {same}")
        if not same:
            for a, b in zip(ours, theirs):
                if a != b:
                    print(f"  ours:   {a}\n  pandas: {b}")
                    break


if __name__ == "__main__":
    main()
