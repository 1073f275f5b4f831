"""register_rigid and register_nonrigid from Python: options by keyword from the engine's table,
the result object, and mesh files and utilities around them."""

import pydoc

import numpy as np
import pytest

import meshreg
from conftest import same_bits


def similarity(scale, angle, shift):
    c, s = np.cos(angle), np.sin(angle)
    t = np.eye(4)
    t[:3, :3] = scale * np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])
    t[:3, 3] = shift
    return t


def test_rigid_registration_recovers_a_known_similarity(head, small_head):
    vertices, faces = small_head
    known = similarity(1.2, 0.3, [5.0, -3.0, 2.0])
    moved = (vertices @ known[:3, :3].T + known[:3, 3]).astype(np.float32)
    result = meshreg.register_rigid(moved, faces, *head, verbose=False)
    # The found transformation undoes the known one: together they are close to the identity.
    assert np.allclose(result.transformation @ known, np.eye(4), atol=0.02)
    assert result.transformation.dtype == np.float64 and result.transformation.shape == (4, 4)
    assert result.vertices.shape == vertices.shape and result.vertices.dtype == np.float32
    assert result.stop_reason in ("converged", "iteration cap")
    rounds = len(result.iterations["iteration"])
    assert set(result.iterations) == {"iteration", "rms", "inlier_share", "largest_shift",
                                      "seconds", "viscous_passes", "elastic_passes", "affine"}
    assert all(len(values) == rounds for values in result.iterations.values())
    shifts = result.iterations["largest_shift"]
    assert shifts.dtype == np.float64 and np.all(np.isfinite(shifts)) and np.all(shifts >= 0)
    assert shifts[0] > 0  # the first round undoes most of the known move
    assert result.inlier_weights.shape == (vertices.shape[0],)
    assert result.inlier_share == result.iterations["inlier_share"][-1]


def test_nonrigid_registration_brings_the_template_onto_the_scan(head, small_head):
    vertices, faces = small_head
    bulged = vertices * np.float32(1.03)
    result = meshreg.register_nonrigid(bulged, faces, *head, verbose=False)
    before = meshreg.surface_distance(bulged, *head)
    after = meshreg.surface_distance(result.vertices, *head)
    assert after.mean() < 0.3 * before.mean()
    assert result.stop_reason in ("completed", "converged")  # converged: stopped at a plateau
    assert np.array_equal(result.transformation, np.eye(4))
    affine = result.iterations["affine"]
    assert affine.dtype == np.bool_ and affine[0] and list(affine) == sorted(affine, reverse=True)
    passes = list(result.iterations["viscous_passes"][~affine])  # the steps after the affine rounds
    assert passes[0] == 50 and passes == sorted(passes, reverse=True)
    if result.stop_reason == "completed":
        assert passes[-1] == 1


@pytest.mark.parametrize("function, options", [
    (meshreg.register_rigid, ["iterations=100", "scaling=True", "neighbours=3",
                              "flag_threshold=0.9", "inlier_kappa=3", "tolerance=1e-05",
                              "verbose=False", "threads=0", "objective='point_to_point'",
                              "one of 'point_to_point', 'point_to_plane'"]),
    (meshreg.register_nonrigid, ["iterations=40", "viscous_start=50", "elastic_end=1",
                                 "smoothing_sigma=2", "normalise_before_fusion=True",
                                 "flag_floating_boundary=True", "inlier_kappa=4"]),
])
def test_help_lists_every_option_with_its_default(function, options):
    text = pydoc.render_doc(function, renderer=pydoc.plaintext)
    assert function.__name__ + "(floating_vertices, floating_faces, target_vertices" in text
    for option in options:
        assert option in text


def test_options_set_by_keyword_take_effect(head, small_head):
    result = meshreg.register_rigid(*small_head, *head, iterations=2, tolerance=0, verbose=False)
    assert len(result.iterations["iteration"]) == 2
    unscaled = meshreg.register_rigid(*small_head, *head, scaling=False, verbose=False)
    rotation = unscaled.transformation[:3, :3]
    assert np.allclose(rotation.T @ rotation, np.eye(3), atol=1e-6)


def test_point_to_plane_rounds_reach_the_point_to_point_pose_sooner(head, small_head):
    plain = meshreg.register_rigid(*small_head, *head, verbose=False)
    planes = meshreg.register_rigid(*small_head, *head, objective="point_to_plane", verbose=False)
    assert planes.stop_reason == "converged"
    assert len(planes.iterations["iteration"]) < len(plain.iterations["iteration"])
    size = np.ptp(head[0], axis=0).max()
    assert np.abs(planes.vertices - plain.vertices).max() < 0.01 * size


def test_inputs_of_any_layout_register_alike(head, small_head):
    vertices, faces = small_head
    reference = meshreg.register_rigid(vertices, faces, *head, iterations=5, verbose=False)
    converted = meshreg.register_rigid(np.ascontiguousarray(vertices, dtype=np.float64),
                                       faces.astype(np.int64), *head, iterations=5,
                                       verbose=False)
    # float64 vertices give float64 results holding the same (single precision) values.
    assert converted.vertices.dtype == np.float64
    assert same_bits(reference.vertices, converted.vertices.astype(np.float32))


@pytest.mark.parametrize("extension, encoding, normals", [
    (".ply", "binary", True), (".ply", "ascii", True), (".obj", "ascii", True),
    (".off", "ascii", False), (".stl", "binary", False),
])
def test_mesh_files_round_trip(tmp_path, small_head, extension, encoding, normals):
    vertices, faces = small_head
    n = meshreg.vertex_normals(vertices, faces) if normals else None
    path = tmp_path / ("mesh" + extension)
    meshreg.mesh_write(path, vertices, faces, n, encoding=encoding)
    read_vertices, read_faces, read_normals = meshreg.mesh_read(str(path))
    assert read_faces.dtype == np.int32 and read_vertices.dtype == np.float32
    if extension != ".stl":
        assert same_bits(read_vertices, vertices) and np.array_equal(read_faces, faces)
    else:
        # STL keeps every corner's position; its reader merges equal ones.
        assert same_bits(read_vertices[read_faces], vertices[faces])
    if normals:
        assert same_bits(read_normals, n)
    else:
        assert read_normals.shape == (0, 3)
    assert [p.name for p in tmp_path.iterdir()] == [path.name]


def test_mesh_utilities(head):
    vertices, faces = head
    rim = meshreg.boundary_vertices(faces, vertices.shape[0])
    assert rim.dtype == np.bool_ and rim.shape == (vertices.shape[0],) and 0 < rim.sum() < 300
    normals = meshreg.vertex_normals(vertices, faces)
    assert np.allclose(np.linalg.norm(normals, axis=1), 1, atol=1e-5)
    edges = np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]])
    lengths = np.linalg.norm(vertices[edges[:, 0]].astype(float) - vertices[edges[:, 1]], axis=1)
    assert meshreg.mean_edge_length(vertices, faces) == pytest.approx(lengths.mean(), rel=1e-9)
    assert np.all(meshreg.surface_distance(vertices, vertices, faces) == 0)


def test_version_is_the_one_of_the_source_tree(source_dir):
    assert meshreg.__version__ == (source_dir / "VERSION").read_text().split()[0]
