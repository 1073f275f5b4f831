"""Shared fixtures of the Python tests: where the build and the data are, and small inputs."""

import os
import pathlib
import shutil

import numpy as np
import pytest

SOURCE = pathlib.Path(os.environ.get("MESHREG_SOURCE", pathlib.Path(__file__).parents[2]))
BUILD = pathlib.Path(os.environ.get("MESHREG_BUILD", SOURCE / "build"))


@pytest.fixture(scope="session")
def source_dir():
    return SOURCE


@pytest.fixture(scope="session")
def build_dir():
    return BUILD


@pytest.fixture(scope="session")
def head():
    """The head scan of data/: (vertices, faces)."""
    import meshreg

    vertices, faces, _ = meshreg.mesh_read(SOURCE / "data" / "head.off")
    return vertices, faces


@pytest.fixture(scope="session")
def small_head(head):
    """The head decimated to 400 vertices: a quick floating mesh."""
    import meshreg

    return meshreg.mesh_decimate(*head, 400)


def sphere_points(rng, n, radius=1.0):
    """(n, 6) float32 points on a sphere, normals pointing outward."""
    p = rng.standard_normal((n, 3))
    p /= np.linalg.norm(p, axis=1, keepdims=True)
    return np.hstack([radius * p, p]).astype(np.float32)


def grid_sheet(m):
    """An m x m flat sheet in z = 0: (m*m, 6) float32 points with normals +z, int32 faces."""
    y, x = np.meshgrid(np.arange(m), np.arange(m))
    n = m * m
    points = np.zeros((n, 6), np.float32)
    points[:, 0] = x.ravel(order="F")
    points[:, 1] = y.ravel(order="F")
    points[:, 5] = 1
    r = np.arange(n).reshape((m, m), order="F")
    a, b, c, d = r[:-1, :-1], r[1:, :-1], r[:-1, 1:], r[1:, 1:]
    faces = np.vstack(
        [np.column_stack([a.ravel(), c.ravel(), d.ravel()]),
         np.column_stack([a.ravel(), d.ravel(), b.ravel()])]
    ).astype(np.int32)
    return points, faces


def octave_cli():
    """The octave-cli the build found, or None."""
    found = os.environ.get("OCTAVE_CLI") or shutil.which("octave-cli")
    return found if found and os.path.exists(found) else None


def same_bits(a, b):
    """Equal shapes and every element bit for bit (so -0 differs from 0, NaN equals NaN)."""
    a = np.asarray(a)
    b = np.asarray(b)
    if a.shape != b.shape or a.dtype != b.dtype:
        return False
    view = {4: np.uint32, 8: np.uint64, 1: np.uint8}[a.dtype.itemsize]
    return bool(np.array_equal(np.ascontiguousarray(a).view(view), np.ascontiguousarray(b).view(view)))
