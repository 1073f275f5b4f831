#!/usr/bin/python3
"""The rigid stage with its defaults (global start on) against Open3D's global registration
(FPFH features, RANSAC on feature matches, then point-to-point ICP with scale) from the same
start: a template turned by 120 degrees about a slanted axis and shifted by a tenth of the
target's diagonal. Each method runs on 1 CPU and on all CPUs; every row gives wall time, CPU time
and the mean distance of the registered template vertices from their true positions.

    bench/global_peers.py <build directory> [--output bench/GLOBAL_PEERS.md]
                          [--sizes 15000,100000] [--repeat 3]

Scenes: the target is data/lion-head.off with every triangle split into four (edge midpoints, so
the surface is unchanged); a template of about N vertices is the same surface split once or twice,
simplified by quadric decimation and given one Taubin smoothing step (Open3D): its vertices are
not the target's, but many lie very near target vertices, which suits point-to-point ICP. The true
position of a template vertex is where it was before the turn.

meshreg: `meshreg register --stage rigid` with every default; wall and CPU time of the whole
process (reading the two OFF files and writing the outputs included), and the rigid stage's own
seconds from stats.json. Open3D: in one process, from the arrays to the final pose: voxel
downsampling (voxel = diagonal / 50), normals (radius 2 voxels, 30 neighbours), FPFH (radius 5
voxels, 100 neighbours), RANSAC on mutual feature matches (distance 1.5 voxels, 4 points per
sample, edge length and distance checkers, 100000 iterations / confidence 0.999), then
point-to-point ICP with scale on the full clouds (distance 1.5 voxels, at most 100 iterations).
One CPU: pinned with taskset, `--threads 1` / OMP_NUM_THREADS=1; all CPUs: unpinned, defaults.
"""

import argparse
import datetime
import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def read_off(path):
    words = pathlib.Path(path).read_text().split()
    assert words[0] == "OFF"
    nv, nf = int(words[1]), int(words[2])
    values = words[4:]
    vertices = np.array(values[:3 * nv], dtype=np.float64).reshape(nv, 3)
    rest = np.array(values[3 * nv:3 * nv + 4 * nf], dtype=np.int64).reshape(nf, 4)
    return vertices, rest[:, 1:]


def write_off(path, vertices, faces):
    with open(path, "w") as out:
        out.write(f"OFF\n{len(vertices)} {len(faces)} 0\n")
        np.savetxt(out, vertices, fmt="%.9g")
        np.savetxt(out, np.hstack([np.full((len(faces), 1), 3), faces]), fmt="%d")


def split_four(vertices, faces):
    """Every triangle into four through its edge midpoints (the surface stays the same)."""
    edges = np.sort(np.vstack([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]]), axis=1)
    unique, inverse = np.unique(edges, axis=0, return_inverse=True)
    inverse = inverse.reshape(-1)
    mid = len(vertices) + inverse.reshape(3, -1).T
    points = np.vstack([vertices, vertices[unique].mean(axis=1)])
    a, b, c = faces.T
    ab, bc, ca = mid.T
    new = np.vstack([np.c_[a, ab, ca], np.c_[ab, b, bc], np.c_[ca, bc, c], np.c_[ab, bc, ca]])
    return points, new


def turn(points, centre, shift):
    axis = np.array([1.0, 2.0, 0.5])
    axis /= np.linalg.norm(axis)
    angle = np.radians(120.0)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    rotation = np.eye(3) + np.sin(angle) * k + (1 - np.cos(angle)) * k @ k
    return (points - centre) @ rotation.T + centre + shift


def make_scenes(sizes, workdir):
    import open3d as o3d
    lion_v, lion_f = read_off(ROOT / "data" / "lion-head.off")
    target_v, target_f = split_four(lion_v, lion_f)
    write_off(workdir / "target.off", target_v, target_f)
    diagonal = float(np.linalg.norm(target_v.max(axis=0) - target_v.min(axis=0)))
    corners = target_v[target_f]
    edge = float(np.mean(np.linalg.norm(corners - np.roll(corners, 1, axis=1), axis=2)))
    scenes = {}
    for size in sizes:
        v, f = target_v, target_f
        while len(v) < 1.3 * size:
            v, f = split_four(v, f)
        mesh = o3d.geometry.TriangleMesh(o3d.utility.Vector3dVector(v), o3d.utility.Vector3iVector(f))
        mesh = mesh.simplify_quadric_decimation(target_number_of_triangles=2 * size)
        mesh.remove_unreferenced_vertices()
        mesh = mesh.filter_smooth_taubin(number_of_iterations=1)
        truth = np.asarray(mesh.vertices).copy()
        faces = np.asarray(mesh.triangles).copy()
        centre = truth.mean(axis=0)
        start = turn(truth, centre, 0.1 * diagonal * np.array([0.6, -0.48, 0.64]))
        name = workdir / f"template-{size}.off"
        write_off(name, start, faces)
        scenes[size] = dict(template=name, truth=truth, start=read_off(name)[0],
                            vertices=len(truth))
    return target_v, diagonal, 100.0 * edge / diagonal, scenes


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_meshreg(build, scene, target, one_cpu, pin, workdir):
    out = workdir / f"out-{scene['vertices']}-{int(one_cpu)}"
    command = [str(build / "bin" / "meshreg"), "register", "--stage", "rigid", "--force",
               "--quiet", "--out", str(out)]
    if one_cpu:
        command = ["taskset", "-c", str(pin)] + command + ["--threads", "1"]
    command += [str(scene["template"]), str(target)]
    env = dict(os.environ)
    env.pop("MESHREG_THREADS", None)
    cpu0 = child_cpu()
    wall0 = time.perf_counter()
    subprocess.run(command, check=True, env=env)
    wall = time.perf_counter() - wall0
    cpu = child_cpu() - cpu0
    matrix = np.loadtxt(out / "transformation.txt").reshape(4, 4)
    stats = json.loads((out / "stats.json").read_text())
    return wall, cpu, matrix, stats


OPEN3D_CHILD = r'''
import json, sys, time
import numpy as np
import open3d as o3d
reg = o3d.pipelines.registration
o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)
start = np.load(sys.argv[1]); target = np.load(sys.argv[2]); voxel = float(sys.argv[3])
wall0 = time.perf_counter(); cpu0 = time.process_time()
source = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(start))
goal = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(target))
def features(cloud):
    down = cloud.voxel_down_sample(voxel)
    down.estimate_normals(o3d.geometry.KDTreeSearchParamHybrid(radius=2 * voxel, max_nn=30))
    fpfh = reg.compute_fpfh_feature(down, o3d.geometry.KDTreeSearchParamHybrid(radius=5 * voxel, max_nn=100))
    return down, fpfh
s_down, s_fpfh = features(source)
t_down, t_fpfh = features(goal)
distance = 1.5 * voxel
coarse = reg.registration_ransac_based_on_feature_matching(
    s_down, t_down, s_fpfh, t_fpfh, True, distance,
    reg.TransformationEstimationPointToPoint(False), 4,
    [reg.CorrespondenceCheckerBasedOnEdgeLength(0.9), reg.CorrespondenceCheckerBasedOnDistance(distance)],
    reg.RANSACConvergenceCriteria(100000, 0.999))
fine = reg.registration_icp(source, goal, distance, coarse.transformation,
    reg.TransformationEstimationPointToPoint(with_scaling=True),
    reg.ICPConvergenceCriteria(max_iteration=100))
cpu = time.process_time() - cpu0; wall = time.perf_counter() - wall0
print(json.dumps(dict(wall=wall, cpu=cpu, matrix=np.asarray(fine.transformation).tolist(),
                      coarse=np.asarray(coarse.transformation).tolist(),
                      down=[len(s_down.points), len(t_down.points)])))
'''


def run_open3d(scene, target_file, voxel, one_cpu, pin):
    env = dict(os.environ)
    if one_cpu:
        env["OMP_NUM_THREADS"] = "1"
    else:
        env.pop("OMP_NUM_THREADS", None)
    command = ["/usr/bin/python3", "-c", OPEN3D_CHILD, str(scene["start_file"]), str(target_file),
               repr(voxel)]
    if one_cpu:
        command = ["taskset", "-c", str(pin)] + command
    done = subprocess.run(command, check=True, env=env, capture_output=True, text=True)
    row = json.loads(done.stdout.strip().splitlines()[-1])
    return row


def error_of(matrix, scene, diagonal):
    moved = scene["start"] @ matrix[:3, :3].T + matrix[:3, 3]
    return 100.0 * float(np.mean(np.linalg.norm(moved - scene["truth"], axis=1))) / diagonal


LABELS = {"meshreg": "meshreg rigid stage, defaults (global start)",
          "open3d": "Open3D FPFH + RANSAC + ICP with scale"}


def engine_seconds(row):
    """The engine's own part of a meshreg run: target preparation and the rigid stage."""
    timings = json.loads(row["extra"])
    return timings.get("prepare_target", 0.0) + timings.get("rigid", 0.0)


def table(record):
    cpu_model = "unknown"
    for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines():
        if line.startswith("Model name"):
            cpu_model = line.split(":", 1)[1].strip()
    rows = record["rows"]
    out = [
        "## The rigid stage against Open3D's global registration (bench/global_peers.py)",
        "",
        f"Written by `bench/global_peers.py` on {record['started']} UTC. Target: data/lion-head.off, "
        f"every triangle split into four ({record['target']} vertices, same surface); templates: "
        "the same surface split further, simplified by quadric decimation and given one Taubin "
        "smoothing step (many of its vertices lie very near target vertices, which suits "
        "point-to-point ICP), turned by 120 "
        "degrees about a slanted axis through their centroid and shifted by a tenth of the "
        "target's diagonal; both methods start from this same turned template. Wall and CPU "
        "time in seconds (CPU: every thread, user and system); meshreg's figures are of the "
        "whole `meshreg register --stage rigid` process (reading the OFF files and writing all "
        "outputs included; the engine's own seconds from stats.json, target preparation and "
        "rigid stage, in the notes), Open3D's from the arrays to the final pose (voxel "
        f"{record['voxel']:.4g} = diagonal / 50). Error: mean distance of the registered "
        "template vertices from their true positions in % of the target's diagonal "
        f"({record['diagonal']:.4g}; the target's mean edge length is "
        f"{record['edge']:.3g} % of it). Every run is listed ({record['repeat']} per row group), "
        "each a fresh process; load: the load average when the run started.",
        "",
        "| | |",
        "|---|---|",
        f"| machine | {cpu_model}, {record['cpus']} CPUs |",
        f"| load average before / after | {record['load_before']} / {record['load_after']} "
        "(other work shares the machine) |",
        "",
        "| template vertices | CPUs | method | run | wall s | CPU s | error % of diagonal | "
        "load average | notes |",
        "|---:|---:|---|---:|---:|---:|---:|---|---|",
    ]
    for row in rows:
        notes = row["extra"]
        if row["method"] == "meshreg":
            timings = json.loads(notes)
            notes = (f"engine {engine_seconds(row):.3f} s (target preparation "
                     f"{timings.get('prepare_target', float('nan')):.3f} + rigid stage "
                     f"{timings.get('rigid', float('nan')):.3f})")
        out.append(f"| {row['size']} | {row['cpus']} | {LABELS[row['method']]} | "
                   f"{row['attempt']} | {row['wall']:.3f} | {row['cpu']:.3f} | "
                   f"{row['error']:.2e} | {row['load']} | {notes} |")
    out += ["", "Fastest run of each (wall time), meshreg over Open3D:", ""]
    for size in sorted({r["size"] for r in rows}):
        for cpus in sorted({r["cpus"] for r in rows}):
            best = {}
            for method in LABELS:
                runs = [r for r in rows if r["size"] == size and r["cpus"] == cpus
                        and r["method"] == method]
                if runs:
                    best[method] = min(runs, key=lambda r: r["wall"])
            if len(best) == 2:
                m, o = best["meshreg"], best["open3d"]
                out.append(f"- {size} vertices, {cpus} CPU{'s' if cpus > 1 else ''}: wall "
                           f"{m['wall']:.3f} / {o['wall']:.3f} s = {m['wall'] / o['wall']:.2f}, "
                           f"CPU {m['cpu']:.3f} / {o['cpu']:.3f} s = {m['cpu'] / o['cpu']:.2f}; "
                           f"engine alone {engine_seconds(m):.3f} s = "
                           f"{engine_seconds(m) / o['wall']:.2f} of Open3D's wall time; "
                           f"error {m['error']:.2e} / {o['error']:.2e} % of the diagonal")
    return "\n".join(out) + "\n"


def write_atomically(path, text):
    path = pathlib.Path(path)
    handle, temporary = tempfile.mkstemp(prefix=f".{path.name}.tmp-", dir=path.parent)
    try:
        with os.fdopen(handle, "w") as out:
            out.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--output", default=str(HERE / "GLOBAL_PEERS.md"))
    parser.add_argument("--sizes", default="15000,100000")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    build = args.build.resolve()
    sizes = [int(s) for s in args.sizes.split(",")]
    cpus = sorted(os.sched_getaffinity(0))
    pin = cpus[-1]
    started = datetime.datetime.utcnow()
    load_before = " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])
    rows = []
    with tempfile.TemporaryDirectory(prefix="global-peers-") as tmp:
        workdir = pathlib.Path(tmp)
        target_v, diagonal, edge, scenes = make_scenes(sizes, workdir)
        voxel = diagonal / 50.0
        target_file = workdir / "target.npy"
        np.save(target_file, target_v)
        edges = None
        for size, scene in scenes.items():
            scene["start_file"] = workdir / f"start-{size}.npy"
            np.save(scene["start_file"], scene["start"])
            for one_cpu in (True, False):
                for method in ("meshreg", "open3d"):
                    for attempt in range(args.repeat):
                        load = " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])
                        if method == "meshreg":
                            wall, cpu, matrix, stats = run_meshreg(build, scene,
                                                                   workdir / "target.off",
                                                                   one_cpu, pin, workdir)
                            stage = stats.get("timings", {})
                            extra = json.dumps(stage)
                        else:
                            row = run_open3d(scene, target_file, voxel, one_cpu, pin)
                            wall, cpu = row["wall"], row["cpu"]
                            matrix = np.array(row["matrix"])
                            extra = f"downsampled {row['down'][0]} / {row['down'][1]} points"
                        error = error_of(matrix, scene, diagonal)
                        row = dict(method=method, size=scene["vertices"], target=len(target_v),
                                   cpus=1 if one_cpu else len(cpus), attempt=attempt + 1,
                                   wall=wall, cpu=cpu, error=error, load=load, extra=extra)
                        rows.append(row)
                        print(f"{method:8} {row['size']:7} {row['cpus']:3} #{attempt + 1} "
                              f"wall {wall:.3f} s cpu {cpu:.3f} s error {error:.4f} % "
                              f"load {load} {extra}", flush=True)
    load_after = " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])
    record = dict(rows=rows, started=f"{started:%Y-%m-%d %H:%M}", load_before=load_before,
                  load_after=load_after, diagonal=diagonal, edge=edge, voxel=voxel, repeat=args.repeat,
                  cpus=len(cpus), target=len(target_v))
    write_atomically(args.output, table(record))
    print(f"bench/global_peers.py: wrote {args.output}")


if __name__ == "__main__":
    main()
