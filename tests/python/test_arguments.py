"""Bad arguments raise the Python exception that fits, with the library's identifier and a message
naming the argument by its keyword; nothing passed in is changed, by good calls or bad ones."""

import numpy as np
import pytest

import meshreg
from conftest import grid_sheet, sphere_points

rng = np.random.default_rng(3)
P = sphere_points(rng, 50)
W = np.ones(50, np.float32)
SHEET, FACES = grid_sheet(6)
N = SHEET.shape[0]
ONES = np.ones(N, np.float32)


def with_nan(array, row, column):
    bad = array.copy()
    bad[row, column] = np.nan
    return bad


# (call, exception, identifier, text the message holds)
CASES = {
    "pose_fit weights too short": (
        lambda: meshreg.pose_fit(P, P, W[:3]), ValueError, "pose_fit:argumentSize",
        "weights must have shape (50,)"),
    "pose_fit floating with five columns": (
        lambda: meshreg.pose_fit(P[:, :5], P, W), ValueError, "pose_fit:argumentSize",
        "floating must have shape (N, 6); got a float32 array of shape (50, 5)"),
    "pose_fit complex floating": (
        lambda: meshreg.pose_fit(P.astype(complex), P, W), TypeError, "pose_fit:argumentType",
        "floating must be an array of real numbers; got a complex128 array"),
    "pose_fit strings": (
        lambda: meshreg.pose_fit("points", P, W), TypeError, "pose_fit:argumentType",
        "floating must be an array of real numbers"),
    "pose_fit None": (
        lambda: meshreg.pose_fit(None, P, W), TypeError, "pose_fit:argumentType", "got None"),
    "pose_fit NaN position": (
        lambda: meshreg.pose_fit(with_nan(P, 7, 2), P, W), ValueError, "pose_fit:nonFinite",
        "floating must hold finite values; element [7, 2] is nan."),
    "pose_fit NaN weight": (
        lambda: meshreg.pose_fit(P, P, with_nan(W.reshape(-1, 1), 4, 0)), ValueError,
        "pose_fit:nonFinite", "weights must hold finite values; element [4, 0] is nan."),
    "point_match k of 0": (
        lambda: meshreg.point_match(P, P, k=0), ValueError, "point_match:neighbourCount",
        "k must lie between 1 and the number of target points (50); got 0."),
    "point_match negative k": (
        lambda: meshreg.point_match(P, P, k=-2), ValueError, "point_match:neighbourCount",
        "got -2"),
    "point_match k beyond the floating points, symmetric": (
        lambda: meshreg.point_match(P[:4], P, k=5), ValueError, "point_match:neighbourCount",
        "number of floating points (4); got 5."),
    "point_match target flags too long": (
        lambda: meshreg.point_match(P, P, target_flags=np.ones(51)), ValueError,
        "point_match:argumentSize", "target_flags must have shape (50,)"),
    "point_match infinite target normal": (
        lambda: meshreg.point_match(P, with_nan(P, 0, 5) * np.inf), ValueError,
        "point_match:nonFinite", "target must hold finite values"),
    "match_trust corresponding rows": (
        lambda: meshreg.match_trust(P, P[:49]), ValueError, "match_trust:argumentSize",
        "corresponding must have shape (50, 6)"),
    "match_trust NaN flag": (
        lambda: meshreg.match_trust(P, P, with_nan(W.reshape(-1, 1), 9, 0)), ValueError,
        "match_trust:nonFinite", "flags must hold finite values; element [9, 0] is nan."),
    "surface_warp face index beyond the points": (
        lambda: meshreg.surface_warp(SHEET, SHEET, np.where(FACES == 5, N, FACES), ONES, ONES,
                                     3, 1.0, 1, 1), ValueError, "surface_warp:faceIndex",
        f"faces must hold zero-based indices from 0 to N - 1 for the N = {N} points"),
    "surface_warp int64 face index beyond int32": (
        lambda: meshreg.surface_warp(SHEET, SHEET, np.where(FACES == 5, 2**40, FACES).astype(np.int64),
                                     ONES, ONES, 3, 1.0, 1, 1), ValueError,
        "surface_warp:faceIndex", f"is {2**40}."),
    "surface_warp float faces": (
        lambda: meshreg.surface_warp(SHEET, SHEET, FACES.astype(float), ONES, ONES, 3, 1.0, 1, 1),
        TypeError, "surface_warp:argumentType", "faces must be an array of integers"),
    "surface_warp sigma of 0": (
        lambda: meshreg.surface_warp(SHEET, SHEET, FACES, ONES, ONES, 3, 0.0, 1, 1), ValueError,
        "surface_warp:positiveFinite", "sigma must be finite and above 0"),
    "surface_warp sigma whose square underflows": (
        lambda: meshreg.surface_warp(SHEET, SHEET, FACES, ONES, ONES, 3, 1e-30, 1, 1),
        ValueError, "surface_warp:positiveFinite", "sigma must have a square above 0"),
    "surface_warp negative passes": (
        lambda: meshreg.surface_warp(SHEET, SHEET, FACES, ONES, ONES, 3, 1.0, -1, 1), ValueError,
        "surface_warp:count", "viscous must be a whole number of 0 or more; got -1."),
    "surface_warp NaN trust": (
        lambda: meshreg.surface_warp(SHEET, SHEET, FACES, ONES, with_nan(ONES.reshape(1, -1), 0, 3),
                                     3, 1.0, 1, 1), ValueError, "surface_warp:nonFinite",
        "trust must hold finite values; element [3, 0] is nan."),
    "mesh_read missing file": (
        lambda: meshreg.mesh_read("/nonexistent/head.off"), FileNotFoundError,
        "mesh_read:fileNotFound", "File '/nonexistent/head.off' does not exist."),
    "mesh_read a directory": (
        lambda: meshreg.mesh_read("/tmp/.ply"), OSError, None, None),
    "mesh_read unknown extension": (
        lambda: meshreg.mesh_read("head.xyz"), ValueError, "mesh_read:format", "head.xyz"),
    "mesh_write STL with normals": (
        lambda: meshreg.mesh_write("/tmp/never-written.stl", SHEET[:, :3], FACES, SHEET[:, 3:]),
        ValueError, "mesh_write:unsupported", "cannot store vertex normals; pass None for them."),
    "mesh_write colours out of range": (
        lambda: meshreg.mesh_write("/tmp/never-written.ply", SHEET[:, :3], FACES,
                                   colours=np.full((N, 3), 1.5)), ValueError,
        "mesh_write:colourRange", "colours must hold values from 0 to 1"),
    "mesh_write binary OBJ": (
        lambda: meshreg.mesh_write("/tmp/never-written.obj", SHEET[:, :3], FACES,
                                   encoding="binary"), ValueError, "mesh_write:encoding", "OBJ"),
    "mesh_write into a missing folder": (
        lambda: meshreg.mesh_write("/nonexistent/out.ply", SHEET[:, :3], FACES), OSError,
        "mesh_write:cannotWrite", "could not be written"),
    "boundary_vertices face beyond the count": (
        lambda: meshreg.boundary_vertices(FACES, 5), ValueError, "boundary_vertices:faceIndex",
        "for the N = 5 points"),
    "register_rigid unknown option": (
        lambda: meshreg.register_rigid(SHEET[:, :3], FACES, SHEET[:, :3], FACES, iteration=3),
        TypeError, "rigid_registration:unknownOption",
        "register_rigid() got an unexpected keyword argument 'iteration'"),
    "register_rigid option out of range": (
        lambda: meshreg.register_rigid(SHEET[:, :3], FACES, SHEET[:, :3], FACES, neighbours=0),
        ValueError, "rigid_registration:optionValue",
        "Option 'neighbours' must be a whole number from 1 to 1000; got 0."),
    "register_nonrigid fraction for a count": (
        lambda: meshreg.register_nonrigid(SHEET[:, :3], FACES, SHEET[:, :3], FACES,
                                          iterations=2.5), ValueError,
        "nonrigid_registration:optionValue", "Option 'iterations' must be a whole number"),
    "register_nonrigid option of text": (
        lambda: meshreg.register_nonrigid(SHEET[:, :3], FACES, SHEET[:, :3], FACES,
                                          smoothing_sigma="2"), TypeError,
        "nonrigid_registration:argumentType", "Option 'smoothing_sigma' must be a number"),
    "register_rigid objective of another name": (
        lambda: meshreg.register_rigid(SHEET[:, :3], FACES, SHEET[:, :3], FACES,
                                       objective="plane"), ValueError,
        "rigid_registration:optionValue",
        "Option 'objective' must be one of 'point_to_point', 'point_to_plane'; got 'plane'."),
    "register_rigid objective as a number": (
        lambda: meshreg.register_rigid(SHEET[:, :3], FACES, SHEET[:, :3], FACES, objective=1),
        TypeError, "rigid_registration:argumentType", "Option 'objective' must be a str"),
    "register_rigid target face out of range": (
        lambda: meshreg.register_rigid(SHEET[:, :3], FACES, SHEET[:10, :3], FACES), ValueError,
        "register_rigid:faceIndex", "target_faces must hold zero-based indices"),
    "register_rigid callback not callable": (
        lambda: meshreg.register_rigid(SHEET[:, :3], FACES, SHEET[:, :3], FACES, callback=3),
        TypeError, "rigid_registration:argumentType", "callback must be callable or None"),
}


@pytest.mark.parametrize("name", list(CASES))
def test_bad_argument_raises(name, tmp_path):
    call, exception, identifier, text = CASES[name]
    if name == "mesh_read a directory":
        folder = tmp_path / "scan.ply"
        folder.mkdir()
        call = lambda: meshreg.mesh_read(folder)  # noqa: E731
        identifier, text = "mesh_read:notAFile", "is a directory"
    snapshot = [a.copy() for a in (P, W, SHEET, FACES, ONES)]
    with pytest.raises(exception) as raised:
        call()
    assert type(raised.value) is exception
    assert raised.value.identifier == identifier
    assert text in str(raised.value)
    for before, after in zip(snapshot, (P, W, SHEET, FACES, ONES)):
        assert np.array_equal(before, after)


def test_arguments_are_read_only_and_results_new():
    """Every module returns new arrays; its inputs keep their bits, also when float32 Fortran
    arrays are used without a copy."""
    floating = np.asfortranarray(P + np.float32(0.1))
    snapshot = floating.copy(order="F")
    moved, transformation = meshreg.pose_fit(floating, P, W)
    warped = meshreg.surface_warp(np.asfortranarray(SHEET), SHEET + np.float32(0.5), FACES, ONES,
                                  ONES, 3, 1.0, 2, 2)
    assert np.array_equal(floating, snapshot)
    assert not np.shares_memory(moved, floating)
    assert not np.shares_memory(warped, SHEET)
    assert moved.flags.f_contiguous and moved.dtype == np.float32
    assert np.allclose(moved[:, :3], P[:, :3], atol=1e-5)
    assert np.allclose(warped[:, 2], 0.5, atol=1e-5)


def test_a_rejected_write_leaves_no_file(tmp_path):
    target = tmp_path / "out.ply"
    with pytest.raises(ValueError):
        meshreg.mesh_write(target, with_nan(SHEET[:, :3], 2, 1), FACES)
    assert not target.exists()
