#!/usr/bin/python3
"""Batch throughput of the meshreg program: COUNT registrations of a small template onto
resampled, deformed copies of data/head.off, one after another (--jobs 1) and with --jobs equal
to the cores, one thread per process in both. Reports the speed-up and the per-scan cost of
starting the program (wall time of a sequential batch beyond the registrations' own timings),
and writes them into the "Command line" section of bench/RESULTS.md.

    bench/cli_batch.py BUILD [COUNT]      (make bench runs it through bench/run)
"""

import datetime
import json
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEMPLATE_VERTICES, SCAN_VERTICES = 400, 1000
BEGIN, END = "<!-- meshreg batch: begin -->", "<!-- meshreg batch: end -->"


def batch(meshreg, scans, out, jobs, force=True):
    start = time.perf_counter()
    subprocess.run([meshreg, "batch", "--template", os.path.join(scans, "template.ply"),
                    "--manifest", os.path.join(scans, "manifest.tsv"), "--out", out,
                    "--jobs", str(jobs), "--threads", "1", "--quiet"] + (["--force"] if force else []),
                   check=True)
    wall = time.perf_counter() - start
    inside = []
    for scan in os.listdir(out):
        if not os.path.isdir(os.path.join(out, scan)):
            continue  # summary.tsv
        with open(os.path.join(out, scan, "stats.json")) as stream:
            inside.append(json.load(stream)["timings"]["total"])
    return wall, inside


def main():
    build = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    meshreg = os.path.join(build, "bin", "meshreg")
    cores = os.cpu_count()
    with tempfile.TemporaryDirectory() as work:
        scans = os.path.join(work, "scans")
        subprocess.run([os.path.join(build, "bin", "meshreg_make_scans"),
                        os.path.join(ROOT, "data", "head.off"), scans, str(count),
                        str(TEMPLATE_VERTICES), str(SCAN_VERTICES)], check=True)
        batch(meshreg, scans, os.path.join(work, "warm"), cores)  # page cache, first runs
        sequential, inside = batch(meshreg, scans, os.path.join(work, "sequential"), 1)
        parallel, _ = batch(meshreg, scans, os.path.join(work, "parallel"), cores)
        # The same batch again: every process starts, hashes both inputs, finds its stats.json up
        # to date and ends. That is the whole per-scan cost of the process model.
        skipping, _ = batch(meshreg, scans, os.path.join(work, "sequential"), 1, force=False)
        # One process that does nothing but parse its arguments: the bare cost of a start.
        start = time.perf_counter()
        for _ in range(50):
            subprocess.run([meshreg, "--version"], check=True, stdout=subprocess.DEVNULL)
        bare_start = (time.perf_counter() - start) / 50

    mean_inside = sum(inside) / len(inside)
    startup = skipping / count
    beyond = (sequential - sum(inside)) / count
    load = os.getloadavg()[0]
    speed_up = sequential / parallel
    lines = [
        BEGIN,
        "## Command line: batch throughput",
        "",
        f"Written by bench/cli_batch.py on {datetime.date.today().isoformat()}: {count} registrations "
        f"(rigid then non-rigid, default options) of a {TEMPLATE_VERTICES}-vertex template onto "
        f"{SCAN_VERTICES}-vertex resampled, moved and bent copies of data/head.off, each scan one "
        "`meshreg register` process started by `meshreg batch`, one thread per process.",
        "",
        "| | |",
        "|---|---|",
        f"| cores (nproc) | {cores} |",
        f"| load average (1 min) at the end | {load:.1f} |",
        f"| sequential, --jobs 1 | {sequential:.2f} s ({sequential / count * 1000:.1f} ms per scan) |",
        f"| parallel, --jobs {cores} | {parallel:.2f} s ({parallel / count * 1000:.1f} ms per scan) |",
        f"| speed-up | {speed_up:.2f} x ({speed_up / cores:.2f} x the cores; goal 0.8) |",
        f"| registration inside the process (stats.json timings.total, mean) | {mean_inside * 1000:.1f} ms |",
        f"| start-up per scan (a rerun's batch, every scan up to date: start, hash, compare, end) | "
        f"{startup * 1000:.1f} ms ({100 * startup / mean_inside:.1f} % of a registration; goal below 5 %) |",
        f"| sequential wall time per scan beyond the registration (start-up and writing stats.json) | "
        f"{beyond * 1000:.1f} ms |",
        f"| bare start of the program (`meshreg --version`) | {bare_start * 1000:.1f} ms |",
        "",
        "Registrations inside the process include writing three of the four outputs; each atomic "
        "write syncs the file and its folder to the disk, which on this machine's disk costs a few "
        "milliseconds per file. The speed-up needs idle cores: with other work on the machine "
        "(see the load average) it is lower.",
        END,
    ]
    section = "\n".join(lines) + "\n"
    print(section)
    results = os.path.join(ROOT, "bench", "RESULTS.md")
    text = open(results).read() if os.path.exists(results) else "# Benchmark results\n"
    if BEGIN in text:
        text = re.sub(re.escape(BEGIN) + ".*?" + re.escape(END) + "\n?", lambda _: section, text, flags=re.S)
    else:
        text = text.rstrip("\n") + "\n\n" + section
    temporary = results + ".tmp"
    with open(temporary, "w") as stream:
        stream.write(text)
    os.replace(temporary, results)


if __name__ == "__main__":
    main()
