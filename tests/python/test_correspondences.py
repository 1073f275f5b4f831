"""dense_correspondences and carry_over from Python: what they find on small meshes whose answers
are known, how they take a real registration over, and how they refuse bad arguments."""

import numpy as np
import pytest

import meshreg
from conftest import grid_sheet, same_bits

SHEET, SHEET_FACES = grid_sheet(5)
SHEET = SHEET[:, :3].copy()  # the square [0, 4] x [0, 4] in z = 0


def test_points_above_a_sheet_land_straight_below_or_on_its_rim():
    points = np.array([[1.25, 2.5, 0.5],   # over the inside: straight below
                       [3.0, 1.0, -2.0],   # below an inner vertex
                       [-1.0, 2.0, 0.0],   # beside the sheet: on its left rim
                       [4.0, 4.0, 1.0]],   # over a corner of the rim
                      np.float32)
    weights = np.array([0.9, 0.5, 1.0, 1.0], np.float32)
    triangle, barycentric, distance, matched = meshreg.dense_correspondences(
        points, SHEET, SHEET_FACES, inlier_weights=weights)
    assert triangle.dtype == np.int32 and barycentric.dtype == np.float64
    assert distance.dtype == np.float64 and matched.dtype == np.bool_
    assert barycentric.shape == (4, 3) and triangle.shape == distance.shape == matched.shape == (4,)
    landed = np.einsum("ij,ijk->ik", barycentric, SHEET[SHEET_FACES[triangle]].astype(np.float64))
    expected = np.array([[1.25, 2.5, 0], [3, 1, 0], [0, 2, 0], [4, 4, 0]])
    assert np.allclose(landed, expected, atol=1e-12)
    assert np.allclose(distance, [0.5, 2.0, 1.0, 1.0], atol=1e-12)
    assert np.allclose(barycentric.sum(axis=1), 1.0)
    assert matched.tolist() == [True, True, False, False]
    # Below 0.5 a vertex is no inlier; without weights every vertex is one.
    low = meshreg.dense_correspondences(points, SHEET, SHEET_FACES, np.full(4, 0.49))[3]
    assert not low.any()
    assert meshreg.dense_correspondences(points, SHEET, SHEET_FACES)[3].tolist() == [
        True, True, False, False]


def test_a_target_without_triangles_gives_no_correspondence():
    triangle, barycentric, distance, matched = meshreg.dense_correspondences(
        SHEET[:2], SHEET, np.zeros((0, 3), np.int32))
    assert triangle.tolist() == [-1, -1] and np.isnan(barycentric).all()
    assert np.isinf(distance).all() and not matched.any()


@pytest.fixture(scope="module")
def registration(head, small_head):
    """The small head registered onto the head, moved and scaled: rigid, then non-rigid."""
    template, faces = small_head
    target, target_faces = head
    target = (target * np.float32(1.2) + np.float32([3, -1, 2])).astype(np.float32)
    rigid = meshreg.register_rigid(template, faces, target, target_faces, verbose=False)
    nonrigid = meshreg.register_nonrigid(rigid.vertices, faces, target, target_faces,
                                         verbose=False, iterations=10, smoothing_sigma=3)
    return template, faces, target, target_faces, rigid, nonrigid


def test_template_vertices_are_carried_exactly_where_they_landed(registration):
    template, faces, _, _, rigid, nonrigid = registration
    landed = meshreg.carry_over(template, rigid.transformation, rigid.vertices, nonrigid.vertices,
                                faces, iterations=10, smoothing_sigma=3)
    assert same_bits(landed, nonrigid.vertices)
    assert landed.flags.f_contiguous and not np.shares_memory(landed, template)
    # After the rigid stage alone, any point moves by the transformation.
    rng = np.random.default_rng(16)
    points = (template[:50] + 0.2 * rng.standard_normal((50, 3))).astype(np.float32)
    moved = meshreg.carry_over(points, rigid.transformation, rigid.vertices, rigid.vertices, faces)
    homogeneous = np.hstack([points.astype(np.float64), np.ones((50, 1))])
    assert np.allclose(moved, (homogeneous @ rigid.transformation.T)[:, :3], atol=1e-4)


def test_points_between_vertices_follow_the_surface_and_the_options_count(registration):
    template, faces, target, target_faces, rigid, nonrigid = registration
    middles = ((template[faces[:, 0]] + template[faces[:, 1]]) / 2).astype(np.float32)
    landed = meshreg.carry_over(middles, rigid.transformation, rigid.vertices, nonrigid.vertices,
                                faces, smoothing_sigma=3)
    expected = (nonrigid.vertices[faces[:, 0]] + nonrigid.vertices[faces[:, 1]]) / 2
    edge = meshreg.mean_edge_length(nonrigid.vertices, faces)
    assert np.median(np.linalg.norm(landed - expected, axis=1)) < 0.2 * edge
    wider = meshreg.carry_over(middles, rigid.transformation, rigid.vertices, nonrigid.vertices,
                               faces, smoothing_sigma=8, smoothing_neighbours=30)
    assert not np.array_equal(wider, landed)
    # The registered template's correspondences: close to the target, nearly all matched.
    triangle, _, distance, matched = meshreg.dense_correspondences(
        nonrigid.vertices, target, target_faces, nonrigid.inlier_weights)
    assert np.array_equal(distance, meshreg.surface_distance(nonrigid.vertices, target,
                                                             target_faces))
    assert (triangle >= 0).all() and matched.mean() > 0.8


def with_nan(array, row, column, value=np.nan):
    bad = np.array(array, dtype=np.float64 if array.dtype == np.float64 else np.float32)
    bad[row, column] = value
    return bad


V = SHEET[:6] + np.float32(0.5)
T = np.eye(4)
F = SHEET_FACES


def carry(points=SHEET, transformation=T, rigid=SHEET, registered=SHEET, faces=F, **options):
    return meshreg.carry_over(points, transformation, rigid, registered, faces, **options)


# (call, exception, identifier, text the message holds)
CASES = {
    "dense_correspondences vertices with two columns": (
        lambda: meshreg.dense_correspondences(V[:, :2], SHEET, F), ValueError,
        "dense_correspondences:argumentSize", "vertices must have shape (N, 3)"),
    "dense_correspondences NaN vertex": (
        lambda: meshreg.dense_correspondences(with_nan(V, 3, 1), SHEET, F), ValueError,
        "dense_correspondences:nonFinite", "vertices must hold finite values; element [3, 1]"),
    "dense_correspondences Inf target vertex": (
        lambda: meshreg.dense_correspondences(V, with_nan(SHEET, 2, 0, np.inf), F), ValueError,
        "dense_correspondences:nonFinite", "target_vertices must hold finite values"),
    "dense_correspondences face beyond the target": (
        lambda: meshreg.dense_correspondences(V, SHEET[:10], F), ValueError,
        "dense_correspondences:faceIndex", "target_faces must hold zero-based indices"),
    "dense_correspondences float faces": (
        lambda: meshreg.dense_correspondences(V, SHEET, F.astype(float)), TypeError,
        "dense_correspondences:argumentType", "target_faces must be an array of integers"),
    "dense_correspondences weights too short": (
        lambda: meshreg.dense_correspondences(V, SHEET, F, np.ones(5)), ValueError,
        "dense_correspondences:argumentSize", "inlier_weights must have shape (6,)"),
    "dense_correspondences NaN weight": (
        lambda: meshreg.dense_correspondences(V, SHEET, F, with_nan(np.ones((6, 1)), 4, 0)),
        ValueError, "dense_correspondences:nonFinite",
        "inlier_weights must hold finite values; element [4, 0] is nan."),
    "carry_over transformation 3 x 3": (
        lambda: carry(transformation=np.eye(3)), ValueError, "carry_over:argumentSize",
        "transformation must have shape (4, 4); got a float64 array of shape (3, 3)"),
    "carry_over complex transformation": (
        lambda: carry(transformation=np.eye(4, dtype=complex)), TypeError,
        "carry_over:argumentType", "transformation must be an array of real numbers"),
    "carry_over NaN in the transformation": (
        lambda: carry(transformation=with_nan(T, 1, 3)), ValueError, "carry_over:nonFinite",
        "transformation must hold finite values; element [1, 3] is nan."),
    "carry_over NaN point": (
        lambda: carry(points=with_nan(V, 5, 2)), ValueError, "carry_over:nonFinite",
        "points must hold finite values; element [5, 2] is nan."),
    "carry_over Inf registered vertex": (
        lambda: carry(registered=with_nan(SHEET, 0, 0, -np.inf)), ValueError,
        "carry_over:nonFinite", "registered_vertices must hold finite values"),
    "carry_over registered rows differ": (
        lambda: carry(registered=SHEET[:-1]), ValueError, "carry_over:argumentSize",
        "registered_vertices must have shape (25, 3)"),
    "carry_over face beyond the template": (
        lambda: carry(rigid=SHEET[:10], registered=SHEET[:10]), ValueError,
        "carry_over:faceIndex", "template_faces must hold zero-based indices"),
    "carry_over template without triangles": (
        lambda: carry(faces=np.zeros((0, 3), np.int32)), ValueError, "carry_over:emptyMesh",
        "no triangles"),
    "carry_over unknown option": (
        lambda: carry(smoothing_sigmas=2), TypeError, "nonrigid_registration:unknownOption",
        "carry_over() got an unexpected keyword argument 'smoothing_sigmas'"),
    "carry_over option out of range": (
        lambda: carry(smoothing_neighbours=0), ValueError, "nonrigid_registration:optionValue",
        "Option 'smoothing_neighbours' must be a whole number"),
}


@pytest.mark.parametrize("name", list(CASES))
def test_bad_argument_raises(name):
    call, exception, identifier, text = CASES[name]
    snapshot = [a.copy() for a in (V, SHEET, F, T)]
    with pytest.raises(exception) as raised:
        call()
    assert type(raised.value) is exception
    assert raised.value.identifier == identifier
    assert text in str(raised.value)
    for before, after in zip(snapshot, (V, SHEET, F, T)):
        assert np.array_equal(before, after)
