#!/usr/bin/python3
"""Open3D's point-to-point ICP with scale on a scene written by `contention_case export`, timed
like the engine's stages: wall time and the CPU time of the whole process over the call (point
clouds made from the arrays, then the ICP). Prints one line of key=value pairs.

    contention_open3d.py <scene directory>

Correspondence distance: a tenth of the blob's size (10); at most 100 iterations, else Open3D's
default relative criteria (1e-6); it starts from the given pose, as the engine's local stage.
"""

import pathlib
import sys
import time

import numpy as np
import open3d as o3d


def main():
    scene = pathlib.Path(sys.argv[1])
    target = np.fromfile(scene / "target.f32", dtype=np.float32).reshape(-1, 3)
    floating = np.fromfile(scene / "floating.f32", dtype=np.float32).reshape(-1, 3)
    truth = np.fromfile(scene / "truth.f32", dtype=np.float32).reshape(-1, 3)
    spacing = float((scene / "spacing.txt").read_text())
    o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)
    registration = o3d.pipelines.registration
    wall_start = time.perf_counter()
    cpu_start = time.process_time()
    source = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(floating.astype(np.float64)))
    goal = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(target.astype(np.float64)))
    result = registration.registration_icp(
        source, goal, 10.0, np.eye(4),
        registration.TransformationEstimationPointToPoint(with_scaling=True),
        registration.ICPConvergenceCriteria(max_iteration=100))
    cpu = time.process_time() - cpu_start
    wall = time.perf_counter() - wall_start
    moved = floating.astype(np.float64) @ result.transformation[:3, :3].T + \
        result.transformation[:3, 3]
    error = np.sqrt(np.mean(np.sum((moved - truth) ** 2, axis=1))) / spacing
    print(f"wall={wall:.6f} cpu={cpu:.6f} rounds= error={error:.4f}")


if __name__ == "__main__":
    main()
