#!/usr/bin/python3
"""How fast the HTML reports open in headless Chromium, and how large they are.

1. One scan of about 10^5 vertices (template and target: resampled spheres with bumps): the size
   of its report.html, the time `meshreg report` takes to write it, and the time from navigation
   until the page has drawn its 3-D view (the page's own performance.now() at the first frame).
2. A batch of COUNT scans (one small registered scan's folder copied COUNT times, with every
   tenth marked warned and every fiftieth failed): the batch page's size, the time until it has
   drawn, and the time one click on a column header takes to sort the table and lay it out.

Writes the table into bench/report_pages.md. The machine is shared: figures come with the load
average at the time.

    bench/report_pages.py BUILD [COUNT]
"""

import datetime
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "browser"))
from headless_chromium import Browser  # noqa: E402


def sphere_off(path, rings, segments, bumps):
    """A closed UV sphere of rings * segments + 2 vertices, radius 50, with `bumps` the height of
    a smooth pattern on it."""
    vertices = [(0.0, 0.0, 50.0)]
    for i in range(1, rings + 1):
        theta = math.pi * i / (rings + 1)
        for j in range(segments):
            phi = 2 * math.pi * j / segments
            r = 50.0 * (1 + bumps * math.sin(5 * theta) * math.cos(4 * phi))
            vertices.append((r * math.sin(theta) * math.cos(phi), r * math.sin(theta) * math.sin(phi),
                             r * math.cos(theta)))
    vertices.append((0.0, 0.0, -50.0))
    faces = []
    last = len(vertices) - 1
    ring = lambda i, j: 1 + (i - 1) * segments + (j % segments)
    for j in range(segments):
        faces.append((0, ring(1, j), ring(1, j + 1)))
        faces.append((last, ring(rings, j + 1), ring(rings, j)))
    for i in range(1, rings):
        for j in range(segments):
            a, b, c, d = ring(i, j), ring(i, j + 1), ring(i + 1, j), ring(i + 1, j + 1)
            faces += [(a, c, b), (b, c, d)]
    with open(path, "w") as stream:
        stream.write("OFF\n%d %d 0\n" % (len(vertices), len(faces)))
        stream.writelines("%.6f %.6f %.6f\n" % v for v in vertices)
        stream.writelines("3 %d %d %d\n" % f for f in faces)
    return len(vertices)


def drawn_after(browser, page):
    start = time.perf_counter()
    browser.open(page)
    browser.wait_for("window.reportDrawn")
    wall = time.perf_counter() - start
    return browser.run("return window.reportDrawn;") / 1000.0, wall


def scan_case(meshreg, work):
    template, target = os.path.join(work, "template.off"), os.path.join(work, "target.off")
    vertices = sphere_off(template, 250, 400, 0.0)
    sphere_off(target, 260, 390, 0.03)
    folder = os.path.join(work, "scan")
    subprocess.run([meshreg, "register", "-q", "--rigid.iterations=3", "--nonrigid.iterations=2",
                    "--out", folder, template, target], check=True)
    start = time.perf_counter()
    subprocess.run([meshreg, "report", "-q", folder], check=True)
    write = time.perf_counter() - start
    page = os.path.join(folder, "report.html")
    with Browser() as browser:
        opens = [drawn_after(browser, page) for _ in range(3)]
        errors = [e for e in browser.console() if e["level"] == "SEVERE"]
    return {"vertices": vertices, "bytes": os.path.getsize(page), "write": write,
            "drawn": min(o[0] for o in opens), "wall": min(o[1] for o in opens), "errors": errors}


def batch_case(meshreg, work, count):
    scans = os.path.join(work, "small")
    subprocess.run([os.path.join(os.path.dirname(meshreg), "meshreg_make_scans"),
                    os.path.join(ROOT, "data", "head.off"), scans, "1"], check=True,
                   stdout=subprocess.DEVNULL)
    one = os.path.join(work, "one")
    subprocess.run([meshreg, "register", "-q", "--out", one,
                    os.path.join(scans, "template.ply"),
                    os.path.join(scans, "scans", "scan_0.ply")], check=True)
    with open(os.path.join(one, "stats.json")) as stream:
        stats = json.load(stream)
    root = os.path.join(work, "batch")
    for i in range(count):
        folder = os.path.join(root, "scan_%04d" % i)
        if i % 50 == 7:
            os.makedirs(folder)
            with open(os.path.join(folder, "error.txt"), "w") as stream:
                stream.write("Scan 'scan_%04d' failed with exit status 3 (input error).\n" % i)
            continue
        shutil.copytree(one, folder)
        changed = json.loads(json.dumps(stats))
        changed["timings"]["total"] = stats["timings"]["total"] * (1 + (i % 17) / 10)
        if i % 10 == 3:
            changed["stages"]["rigid"]["warnings"] = ["reached the iteration cap"]
        with open(os.path.join(folder, "stats.json"), "w") as stream:
            json.dump(changed, stream)
    start = time.perf_counter()
    subprocess.run([meshreg, "report", "-q", root], check=True)
    write = time.perf_counter() - start
    page = os.path.join(root, "report.html")
    with Browser() as browser:
        opens = [drawn_after(browser, page) for _ in range(3)]
        rows = browser.run("return document.querySelectorAll('#scans tbody tr').length;")
        sorts = []
        for column in (5, 0, 7, 6):  # distance mean, scan, seconds, 95th percentile
            sorts.append(browser.run(
                "const start = performance.now();"
                "document.querySelectorAll('#scans th')[%d].click();"
                "document.body.offsetHeight;"  # the layout that the sort forces
                "return performance.now() - start;" % column) / 1000.0)
        errors = [e for e in browser.console() if e["level"] == "SEVERE"]
    return {"scans": count, "rows": rows, "bytes": os.path.getsize(page), "write": write,
            "drawn": min(o[0] for o in opens), "wall": min(o[1] for o in opens),
            "sort": max(sorts), "errors": errors}


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    meshreg = os.path.join(build, "bin", "meshreg")
    work = tempfile.mkdtemp(prefix="meshreg-report-bench-")
    try:
        load = os.getloadavg()
        scan = scan_case(meshreg, work)
        batch = batch_case(meshreg, work, count)
        load = [max(a, b) for a, b in zip(load, os.getloadavg())]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    lines = [
        "# Report pages: size and opening time",
        "",
        "Written by bench/report_pages.py on %s (Debian's Chromium, headless, software WebGL; "
        "the best of three openings; load average up to %.1f / %.1f / %.1f on %d cores: a "
        "shared machine, so the times are noisy)." % (datetime.date.today(), *load, os.cpu_count()),
        "",
        "| page | size | written by `meshreg report` | drawn after | opened (wall, WebDriver) | sort one column |",
        "| --- | ---: | ---: | ---: | ---: | ---: |",
        "| one scan, %d template vertices | %.1f MB | %.2f s | %.2f s | %.2f s | |" % (
            scan["vertices"], scan["bytes"] / 1e6, scan["write"], scan["drawn"], scan["wall"]),
        "| batch of %d scans (%d rows) | %.1f MB | %.2f s (with every scan's page) | %.2f s | %.2f s | %.3f s |" % (
            batch["scans"], batch["rows"], batch["bytes"] / 1e6, batch["write"], batch["drawn"],
            batch["wall"], batch["sort"]),
        "",
        "\"Drawn after\" is the page's performance.now() in the animation frame after the first one "
        "that shows its view and table: from navigation start until drawn. The goal is under 2 s for both and "
        "below 10 MB for the 10^5-vertex scan. Console errors: %d (scan), %d (batch)." % (
            len(scan["errors"]), len(batch["errors"])),
        "",
    ]
    with open(os.path.join(ROOT, "bench", "report_pages.md"), "w") as stream:
        stream.write("\n".join(lines))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
