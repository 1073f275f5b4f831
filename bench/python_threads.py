#!/usr/bin/env python3
"""Two Python threads against one, on two cores: how far releasing the interpreter lock lets
registrations and module calls from Python run in parallel.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_threads.py [OUTPUT.md]

The process is pinned to two cores. Each workload is a batch of independent calls (each call with
one library thread), run by one Python thread, split over two Python threads, and split over two
forked processes (the ceiling: nothing shared); the time is the best of five repetitions. Writes a Markdown table to OUTPUT.md (default bench/PYTHON_THREADS.md) under a
temporary name first.
"""

import concurrent.futures
import multiprocessing
import os
import pathlib
import platform
import sys
import tempfile
import time

import numpy as np

import meshreg

ROOT = pathlib.Path(__file__).resolve().parents[1]
REPETITIONS = 5


def grid_sheet(m):
    y, x = np.meshgrid(np.arange(m), np.arange(m))
    points = np.zeros((m * m, 6), np.float32)
    points[:, 0], points[:, 1], points[:, 5] = x.ravel(), y.ravel(), 1
    r = np.arange(m * m).reshape(m, m)
    a, b, c, d = r[:-1, :-1], r[1:, :-1], r[:-1, 1:], r[1:, 1:]
    faces = np.vstack([np.column_stack([a.ravel(), b.ravel(), d.ravel()]),
                       np.column_stack([a.ravel(), d.ravel(), c.ravel()])]).astype(np.int32)
    return points, faces


def workloads():
    vertices, faces, _ = meshreg.mesh_read(ROOT / "data" / "head.off")
    template = meshreg.mesh_decimate(vertices, faces, 800)
    sheet, sheet_faces = grid_sheet(150)
    bump = sheet.copy()
    bump[:, 2] = 5 * np.exp(-((sheet[:, 0] - 75) ** 2 + (sheet[:, 1] - 75) ** 2) / 400)
    ones = np.ones(sheet.shape[0], np.float32)
    return {
        "register_rigid + register_nonrigid (800 onto 1487 vertices)": lambda: meshreg.register_nonrigid(
            meshreg.register_rigid(*template, vertices, faces, verbose=False, threads=1).vertices,
            template[1], vertices, faces, verbose=False, threads=1),
        "surface_warp (22,500 points, k = 10, 20 + 20 passes)": lambda: meshreg.surface_warp(
            sheet, bump, sheet_faces, ones, ones, 10, 2.0, 20, 20),
    }


def best_time(run, calls, threads):
    best = float("inf")
    for _ in range(REPETITIONS):
        started = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            for future in [pool.submit(run) for _ in range(calls)]:
                future.result()
        best = min(best, time.perf_counter() - started)
    return best


def best_process_time(run, calls, processes):
    """The same calls split over worker processes (forked, so they share nothing): the parallelism
    the two cores give without any lock, the ceiling for the threads."""
    def work(count):
        for _ in range(count):
            run()

    context = multiprocessing.get_context("fork")
    best = float("inf")
    for _ in range(REPETITIONS):
        started = time.perf_counter()
        workers = [context.Process(target=work, args=(calls // processes,))
                   for _ in range(processes)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        best = min(best, time.perf_counter() - started)
    return best


def write_atomically(path, text):
    path = pathlib.Path(path)
    handle, temporary = tempfile.mkstemp(prefix="." + path.name + ".", dir=path.parent)
    try:
        with os.fdopen(handle, "w") as stream:
            stream.write(text)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def main():
    output = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "bench" / "PYTHON_THREADS.md"
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) < 2:
        sys.exit("python_threads: needs two cores")
    pinned = set(cores[-2:])
    os.sched_setaffinity(0, pinned)
    meshreg.set_thread_count(1)
    calls = 8
    rows = []
    for name, run in workloads().items():
        run()  # warm up
        one = best_time(run, calls, 1)
        two = best_time(run, calls, 2)
        processes = best_process_time(run, calls, 2)
        rows.append(f"| {name} | {calls} | {one:.3f} | {two:.3f} | {one / two:.2f} | "
                    f"{processes:.3f} | {one / processes:.2f} |")
        print(rows[-1], flush=True)
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), platform.processor())
    text = "\n".join([
        "# Python: two threads against one",
        "",
        f"Written by bench/python_threads.py on {time.strftime('%Y-%m-%d', time.gmtime())}: "
        f"{calls} independent calls per workload,",
        "each with one library thread, run by one Python thread and by two, in a process pinned to",
        f"cores {sorted(pinned)} ({cpu}), and by two worker processes on the same cores, which share",
        "no lock of any kind: the speed-up the two cores allow at all. Threads reaching the speed-up",
        f"of processes means the interpreter lock costs nothing. Best of {REPETITIONS} repetitions;",
        f"the machine's load average was {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores.",
        "",
        "| workload | calls | one thread (s) | two threads (s) | speed-up | two processes (s) | speed-up |",
        "|---|---|---|---|---|---|---|",
        *rows,
        "",
    ])
    write_atomically(output, text)
    print(f"python_threads: wrote {output}")


if __name__ == "__main__":
    main()
