#!/usr/bin/env python3
"""Registers one template onto many scans with Dask's distributed scheduler.

    python3 dask_register.py TEMPLATE OUT_ROOT SCAN [SCAN ...] [--workers 4]
                             [--stage both|rigid|nonrigid] [--set rigid.iterations=20 ...]

A LocalCluster of worker processes (one thread each) registers the template onto every scan, the
rigid stage first and then the non-rigid one, and writes the outputs the command-line program
`meshreg register TEMPLATE SCAN --out OUT_ROOT/<id>` writes, where <id> is the scan's file name
without its extension:

    registered.ply      the registered template, binary PLY with vertex normals
    transformation.txt  the rigid stage's 4 x 4 transformation, 17 significant digits
    distances.txt       distance of every registered vertex to the scan's surface, one per line
    correspondences.tsv where every registered vertex lands on the scan: triangle, barycentric
                        weights, distance, matched (inlier of the last round, off the scan's rim)
    stats.json          inputs (with SHA-256), options, per-round records, distance summary

Every file is written under a temporary name in the scan's folder and renamed into place;
stats.json comes last, so a folder holding it is complete. Point the scheduler elsewhere (an SSH or
Slurm cluster from dask-jobqueue, for instance) by replacing LocalCluster: register_scan is all a
worker runs.
"""

import argparse
import hashlib
import json
import os
import pathlib
import sys
import tempfile
import time

import numpy as np

import meshreg

OUTPUTS = {"registered": "registered.ply", "transformation": "transformation.txt",
           "distances": "distances.txt", "correspondences": "correspondences.tsv"}
CORRESPONDENCE_HEADER = ("vertex\ttriangle\tbarycentric_0\tbarycentric_1\tbarycentric_2\tdistance"
                         "\tmatched\n")
STATS = "stats.json"


def write_atomically(path, write):
    """write(temporary_path) into a temporary in path's folder, then rename it over path."""
    path = pathlib.Path(path)
    handle, temporary = tempfile.mkstemp(prefix="." + path.name + ".", suffix=".tmp" + path.suffix,
                                         dir=path.parent)
    os.close(handle)
    try:
        write(temporary)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def write_text(path, text):
    def write(temporary):
        with open(temporary, "w", encoding="utf-8") as stream:
            stream.write(text)
            stream.flush()
            os.fsync(stream.fileno())
    write_atomically(path, write)


def number_text(value):
    """The fewest of 15, 16 or 17 significant digits that read back exactly, as the command-line
    program writes numbers."""
    for digits in (15, 16):
        text = "%.*g" % (digits, value)
        if float(text) == value:
            return text
    return "%.17g" % value


def correspondences_text(triangle, barycentric, distance, matched):
    lines = [CORRESPONDENCE_HEADER]
    for i in range(triangle.shape[0]):
        numbers = "\t".join(number_text(v) for v in (*barycentric[i], distance[i]))
        lines.append(f"{i}\t{triangle[i]}\t{numbers}\t{int(matched[i])}\n")
    return "".join(lines)


def file_facts(path, mesh):
    data = pathlib.Path(path).read_bytes()
    return {"path": str(path), "bytes": len(data), "sha256": hashlib.sha256(data).hexdigest(),
            "vertices": int(mesh[0].shape[0]), "triangles": int(mesh[1].shape[0])}


def stage_record(result, seconds, nonrigid):
    rounds = []
    for i in range(len(result.iterations["iteration"])):
        record = {key: result.iterations[key][i].item()
                  for key in ("iteration", "rms", "inlier_share", "largest_shift", "seconds")}
        if nonrigid:
            record["viscous_passes"] = result.iterations["viscous_passes"][i].item()
            record["elastic_passes"] = result.iterations["elastic_passes"][i].item()
            record["affine"] = result.iterations["affine"][i].item()
        if record["rms"] != record["rms"]:
            record["rms"] = None  # NaN: every weight was 0
        rounds.append(record)
    return {"stop_reason": result.stop_reason, "rounds": len(rounds),
            "inlier_share": result.inlier_share, "seconds": seconds,
            "transformation": result.transformation.tolist(), "warnings": list(result.warnings),
            "iterations": rounds}


def register_scan(template_path, scan_path, out_folder, stage="both", options=None):
    """Registers the template onto one scan and writes its outputs into out_folder. Returns the
    distance summary. options: {"rigid": {...}, "nonrigid": {...}} keyword options."""
    options = options or {}
    started = time.perf_counter()
    template = meshreg.mesh_read(template_path)[:2]
    scan = meshreg.mesh_read(scan_path)[:2]
    out = pathlib.Path(out_folder)
    out.mkdir(parents=True, exist_ok=True)
    (out / STATS).unlink(missing_ok=True)

    stages = {}
    vertices, faces = template
    transformation = np.eye(4)
    weights = None  # of the last round that ran; None (every vertex an inlier) without any
    if stage in ("both", "rigid"):
        step = time.perf_counter()
        rigid = meshreg.register_rigid(vertices, faces, *scan, verbose=False,
                                       **{"threads": 1, **options.get("rigid", {})})
        stages["rigid"] = stage_record(rigid, time.perf_counter() - step, False)
        vertices, transformation = rigid.vertices, rigid.transformation
        if rigid.inlier_weights.size:
            weights = rigid.inlier_weights
    if stage in ("both", "nonrigid"):
        step = time.perf_counter()
        nonrigid = meshreg.register_nonrigid(vertices, faces, *scan, verbose=False,
                                             **{"threads": 1, **options.get("nonrigid", {})})
        stages["nonrigid"] = stage_record(nonrigid, time.perf_counter() - step, True)
        vertices = nonrigid.vertices
        if nonrigid.inlier_weights.size:
            weights = nonrigid.inlier_weights

    correspondences = meshreg.dense_correspondences(vertices, *scan, inlier_weights=weights)
    distances = correspondences[2]
    normals = meshreg.vertex_normals(vertices, faces)
    write_atomically(out / OUTPUTS["registered"],
                     lambda t: meshreg.mesh_write(t, vertices, faces, normals, encoding="binary"))
    write_text(out / OUTPUTS["transformation"],
               "".join(" ".join(number_text(v) for v in row) + "\n" for row in transformation))
    write_text(out / OUTPUTS["distances"], "".join(number_text(d) + "\n" for d in distances))
    write_text(out / OUTPUTS["correspondences"], correspondences_text(*correspondences))
    summary = {"mean": float(distances.mean()),
               "rms": float(np.sqrt(np.mean(distances ** 2))),
               "max": float(distances.max())} if distances.size else {}
    stats = {"program": "meshreg (Python, Dask example)", "version": meshreg.__version__,
             "stage": stage, "options": options,
             "inputs": {"template": file_facts(template_path, template),
                        "target": file_facts(scan_path, scan)},
             "outputs": OUTPUTS, "distance_to_target": summary, "stages": stages,
             "timings": {"total": time.perf_counter() - started}}
    write_text(out / STATS, json.dumps(stats, indent=2) + "\n")
    return summary


def parse_options(settings):
    """["rigid.iterations=20", ...] -> {"rigid": {"iterations": 20.0}}."""
    options = {}
    for setting in settings:
        name, _, value = setting.partition("=")
        stage, _, option = name.partition(".")
        if stage not in ("rigid", "nonrigid") or not option or not value:
            raise SystemExit(f"--set {setting}: expected rigid.NAME=VALUE or nonrigid.NAME=VALUE")
        words = {"true": 1.0, "false": 0.0}
        number = words[value.lower()] if value.lower() in words else float(value)
        options.setdefault(stage, {})[option] = number
    return options


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("template")
    parser.add_argument("out_root")
    parser.add_argument("scans", nargs="+")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--stage", choices=("both", "rigid", "nonrigid"), default="both")
    parser.add_argument("--set", action="append", default=[], metavar="STAGE.OPTION=VALUE")
    arguments = parser.parse_args(argv)
    options = parse_options(arguments.set)
    ids = [pathlib.Path(scan).stem for scan in arguments.scans]
    if len(set(ids)) != len(ids):
        raise SystemExit("two scans share a file name; their outputs would share a folder")

    from dask.distributed import Client, LocalCluster, as_completed

    with LocalCluster(n_workers=arguments.workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        futures = {client.submit(register_scan, arguments.template, scan,
                                 os.path.join(arguments.out_root, scan_id), arguments.stage,
                                 options, pure=False): scan_id
                   for scan_id, scan in zip(ids, arguments.scans)}
        failed = 0
        for future in as_completed(futures):
            scan_id = futures[future]
            try:
                summary = future.result()
                print(f"{scan_id}: mean distance {summary.get('mean', float('nan')):.4g}")
            except Exception as error:  # one scan failing does not stop the others
                failed += 1
                print(f"{scan_id}: FAILED: {type(error).__name__}: {error}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
