"""Ctrl-C stops every long call: a child Python starts one call of several seconds, gets SIGINT
(what Ctrl-C sends) half a second in, and must raise KeyboardInterrupt promptly with its input
arrays unchanged, instead of running the call to its end."""

import os
import signal
import subprocess
import sys
import time

import pytest

# The child builds a sphere of m x m vertices, keeps a copy of every input, says "ready", runs
# the call and reports the time KeyboardInterrupt arrived and whether the inputs kept their bytes.
CHILD = r"""
import sys, time
import numpy as np
import meshreg

def sphere(m):
    theta = np.linspace(0.1, np.pi - 0.1, m)
    phi = np.linspace(0, 2 * np.pi, m, endpoint=False)
    t, p = np.meshgrid(theta, phi, indexing="ij")
    v = np.stack([np.sin(t) * np.cos(p), np.sin(t) * np.sin(p), np.cos(t)], -1)
    r = np.arange(m * m).reshape(m, m)
    a, b = r[:-1], np.roll(r, -1, 1)[:-1]
    c, d = r[1:], np.roll(r, -1, 1)[1:]
    f = np.vstack([np.stack([a.ravel(), c.ravel(), b.ravel()], 1),
                   np.stack([b.ravel(), c.ravel(), d.ravel()], 1)])
    return v.reshape(-1, 3).astype(np.float32), f.astype(np.int32)

name, folder = sys.argv[1], sys.argv[2]
# The readers take well under a second for 10^6 vertices: their file is larger, and the
# signal comes sooner.
v, f = sphere({"mesh_decimate": 500, "mesh_read": 1500}.get(name, 1000))
n = len(v)
points = np.hstack([v, meshreg.vertex_normals(v, f)]).astype(np.float32)
queries = np.vstack([v * 1.01, v * 0.99]).astype(np.float32)
ones = np.ones(n, np.float32)
path = folder + "/sphere.obj"
if name == "mesh_read":
    meshreg.mesh_write(path, v, f)
calls = {
    "surface_distance": (meshreg.surface_distance, (queries, v, f), {}),
    "dense_correspondences": (meshreg.dense_correspondences, (queries, v, f), {}),
    "point_match": (meshreg.point_match, (points, points * 1.01), {"k": 8}),
    "surface_warp": (meshreg.surface_warp,
                     (points[:100000], points[:100000] * 1.01, np.zeros((0, 3), np.int32),
                      ones[:100000], ones[:100000], 10, 0.05, 1000000, 0), {}),
    "mesh_decimate": (meshreg.mesh_decimate, (v, f, 1000), {}),
    "mesh_read": (meshreg.mesh_read, (path,), {}),
}
function, arguments, keywords = calls[name]
before = [a.tobytes() for a in arguments if isinstance(a, np.ndarray)]
print("ready", flush=True)
try:
    function(*arguments, **keywords)
    print("completed", flush=True)
except KeyboardInterrupt:
    arrived = time.time()
    after = [a.tobytes() for a in arguments if isinstance(a, np.ndarray)]
    print("interrupted %.6f %s" % (arrived, "unchanged" if after == before else "changed"),
          flush=True)
"""

# Each call takes several seconds on one thread (surface_warp: minutes); the child runs on one
# thread so that its length does not shrink with the number of cores.
LONG_CALLS = ["surface_distance", "dense_correspondences", "point_match", "surface_warp",
              "mesh_decimate", "mesh_read"]

# Far above the half second asked for, so that a loaded machine does not fail the test, and far
# below the length of every call.
LATEST_ANSWER = 1.0


@pytest.mark.parametrize("name", LONG_CALLS)
def test_ctrl_c_stops_the_call_and_leaves_its_arguments_unchanged(name, tmp_path):
    environment = dict(os.environ, MESHREG_THREADS="1")
    child = subprocess.Popen([sys.executable, "-c", CHILD, name, str(tmp_path)],
                             stdout=subprocess.PIPE, text=True, env=environment)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.1 if name == "mesh_read" else 0.5)
        sent = time.time()
        child.send_signal(signal.SIGINT)
        output = child.communicate(timeout=120)[0].split()
    finally:
        child.kill()
        child.wait()
    assert output[:1] == ["interrupted"], f"{name}: {output}"
    assert output[2] == "unchanged"
    assert float(output[1]) - sent < LATEST_ANSWER, f"{name} answered after " \
        f"{float(output[1]) - sent:.2f} s"


CONTINUES = r"""
import signal, sys, time
import numpy as np
import meshreg

seen = []
signal.signal(signal.SIGUSR1, lambda number, frame: seen.append(number))
rng = np.random.default_rng(1)
points = rng.standard_normal((200000, 6)).astype(np.float32)
first = meshreg.point_match(points, points * 1.01, k=8)
print("ready", flush=True)
second = meshreg.point_match(points, points * 1.01, k=8)
same = all(a.tobytes() == b.tobytes() for a, b in zip(first, second))
print("handled %d %s" % (len(seen), "same" if same else "different"), flush=True)
"""


def test_a_signal_whose_handler_returns_lets_the_call_finish_with_the_same_result():
    environment = dict(os.environ, MESHREG_THREADS="1")
    child = subprocess.Popen([sys.executable, "-c", CONTINUES], stdout=subprocess.PIPE, text=True,
                             env=environment)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.2)
        child.send_signal(signal.SIGUSR1)
        output = child.communicate(timeout=120)[0].split()
    finally:
        child.kill()
        child.wait()
    assert output == ["handled", "1", "same"]
