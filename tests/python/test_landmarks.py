"""Landmarks from Python: landmark_vertices (zero-based) or landmark_points, and landmark_targets on
register_rigid and register_nonrigid, the start they give and the errors for landmarks that
determine no pose."""

import warnings

import numpy as np
import pytest

import meshreg


def rotation_z(degrees):
    a = np.radians(degrees)
    c, s = np.cos(a), np.sin(a)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1.0]])


def near_symmetric_shape(rings=24, segments=48):
    """A closed elongated bumpy surface (outward triangles) that a half turn about z maps nearly
    onto itself: only a small bump at the +x end tells its two ends apart."""
    theta = np.linspace(0, np.pi, rings + 1)[1:-1]
    phi = np.linspace(0, 2 * np.pi, segments, endpoint=False)
    t, p = np.meshgrid(theta, phi, indexing="ij")
    unit = np.column_stack([(np.sin(t) * np.cos(p)).ravel(), (np.sin(t) * np.sin(p)).ravel(),
                            np.cos(t).ravel()])
    unit = np.vstack([[0, 0, 1], unit, [0, 0, -1]])
    x, y, z = unit.T
    bump = 1 + 0.2 * np.sin(3 * x * y) + 0.15 * z * z + 0.04 * np.maximum(0, x - 0.6)
    vertices = (unit * bump[:, None] * [2.5, 1.0, 0.7]).astype(np.float32)

    ring = lambda i: 1 + i * segments + np.arange(segments)  # noqa: E731
    nxt = lambda r: np.roll(r, -1)  # noqa: E731
    last = len(vertices) - 1
    faces = [np.column_stack([np.zeros(segments, int), ring(0), nxt(ring(0))])]
    for i in range(rings - 2):
        a, b = ring(i), ring(i + 1)
        faces += [np.column_stack([a, b, nxt(b)]), np.column_stack([a, nxt(b), nxt(a)])]
    r = ring(rings - 2)
    faces.append(np.column_stack([np.full(segments, last), nxt(r), r]))
    return vertices, np.vstack(faces).astype(np.int32)


def spread_vertices(vertices):
    """Five vertices at the extremes along x, y and z."""
    chosen = []
    for axis in range(3):
        for i in (np.argmax(vertices[:, axis]), np.argmin(vertices[:, axis])):
            if len(chosen) < 5 and i not in chosen:
                chosen.append(int(i))
    return np.array(chosen)


@pytest.fixture(scope="module")
def turned_scene():
    """The shape, and the same shape turned by 180 degrees about its near-symmetry axis and
    shifted: from there the surfaces fit either way round."""
    target, faces = near_symmetric_shape()
    floating = (target @ rotation_z(180).T + [0.3, 0.1, 0.0]).astype(np.float32)
    return floating, faces, target


def mean_distance(a, b):
    return float(np.linalg.norm(np.asarray(a, float) - np.asarray(b, float), axis=1).mean())


def test_landmarks_pick_the_side_of_a_near_symmetric_shape(turned_scene):
    floating, faces, target = turned_scene
    chosen = spread_vertices(floating)
    options = dict(global_start=False, verbose=False)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # whatever the lost run says
        plain = meshreg.register_rigid(floating, faces, target, faces, **options)
    # The surface alone keeps the wrong side: the ends stay swapped.
    assert mean_distance(plain.vertices, target) > 1.0
    for index_type in (np.int64, np.int32, np.uint16, list):
        vertices = list(chosen) if index_type is list else chosen.astype(index_type)
        guided = meshreg.register_rigid(floating, faces, target, faces, **options,
                                        landmark_vertices=vertices,
                                        landmark_targets=target[chosen].astype(np.float64))
        assert mean_distance(guided.vertices, target) < 0.01, index_type
        assert guided.warnings == []
        assert np.allclose(guided.transformation[:3, :3], rotation_z(180).T, atol=1e-3)


def test_points_on_the_template_pick_the_side_like_vertices(turned_scene):
    """landmark_points: triangle centroids on the floating mesh and where they belong; points at
    vertices give the bits of the vertex landmarks."""
    floating, faces, target = turned_scene
    triangles = [int(np.flatnonzero((faces == v).any(axis=1))[0]) for v in spread_vertices(floating)]
    points = floating[faces[triangles]].astype(np.float64).mean(axis=1)
    targets = target[faces[triangles]].astype(np.float64).mean(axis=1)
    options = dict(global_start=False, verbose=False)
    guided = meshreg.register_rigid(floating, faces, target, faces, landmark_points=points,
                                    landmark_targets=targets, **options)
    assert mean_distance(guided.vertices, target) < 0.01

    chosen = spread_vertices(floating)
    by_vertex, by_point = (
        meshreg.register_rigid(floating, faces, target, faces, landmark_targets=target[chosen],
                               iterations=3, **options, **landmarks)
        for landmarks in (dict(landmark_vertices=chosen), dict(landmark_points=floating[chosen])))
    assert np.array_equal(by_vertex.vertices, by_point.vertices)


def test_landmarks_pull_in_the_nonrigid_stage_unless_their_weight_is_zero(turned_scene):
    """Landmarks placed off the surface pull their vertices towards them; with weight 0 they do
    not. (Each step smooths the pull over a vertex's neighbourhood, so a lone landmark moves some
    of the way.)"""
    _, faces, target = turned_scene
    chosen = spread_vertices(target)
    lifted = target[chosen] * 1.1
    options = dict(iterations=15, plateau=0, viscous_start=5, elastic_start=5, verbose=False)
    distance = {weight: mean_distance(meshreg.register_nonrigid(
        target, faces, target, faces, landmark_weight=weight, landmark_vertices=chosen,
        landmark_targets=lifted, **options).vertices[chosen], lifted) for weight in (0.0, 1.0)}
    assert distance[0.0] > 0.17
    assert distance[1.0] < 0.9 * distance[0.0]


V, F = near_symmetric_shape(8, 12)
CHOSEN = spread_vertices(V)
TARGETS = V[CHOSEN].astype(np.float64)


def rigid(**landmarks):
    return meshreg.register_rigid(V, F, V, F, verbose=False, **landmarks)


def nonrigid(**landmarks):
    return meshreg.register_nonrigid(V, F, V, F, verbose=False, **landmarks)


# (call, exception, identifier, text the message holds)
CASES = {
    "indices without positions": (
        lambda: rigid(landmark_vertices=CHOSEN), TypeError, "register_rigid:argumentType",
        "landmark_targets must be given together with landmark_vertices or landmark_points; got "
        "only landmark_vertices."),
    "positions without indices": (
        lambda: nonrigid(landmark_vertices=None, landmark_targets=TARGETS), TypeError,
        "register_nonrigid:argumentType", "got only landmark_targets."),
    "indices of floats": (
        lambda: rigid(landmark_vertices=CHOSEN + 0.5, landmark_targets=TARGETS), TypeError,
        "register_rigid:argumentType",
        "landmark_vertices must be an array of integers; got a float64 array of shape (5,)."),
    "indices as a column": (
        lambda: rigid(landmark_vertices=CHOSEN[:, None], landmark_targets=TARGETS), ValueError,
        "register_rigid:argumentSize",
        "landmark_vertices must have shape (L,); got an int64 array of shape (5, 1)."),
    "points without positions": (
        lambda: rigid(landmark_points=TARGETS), TypeError, "register_rigid:argumentType",
        "got only landmark_points."),
    "vertices and points": (
        lambda: rigid(landmark_vertices=CHOSEN, landmark_points=TARGETS, landmark_targets=TARGETS),
        TypeError, "register_rigid:argumentType",
        "landmark_vertices and landmark_points were both given"),
    "points of four columns": (
        lambda: nonrigid(landmark_points=np.ones((5, 4)), landmark_targets=TARGETS), ValueError,
        "register_nonrigid:argumentSize", "landmark_points must have shape (N, 3)"),
    "point off the surface": (
        lambda: rigid(landmark_points=TARGETS * [[1], [1], [3], [1], [1]],
                      landmark_targets=TARGETS), ValueError, "rigid_registration:landmarkOffSurface",
        "landmark_points[2] lies"),
    "NaN point": (
        lambda: nonrigid(landmark_points=np.where(np.eye(5, 3) == 1, np.nan, TARGETS),
                         landmark_targets=TARGETS), ValueError, "nonrigid_registration:nonFinite",
        "Landmark points must be finite"),
    "fewer points than positions": (
        lambda: rigid(landmark_points=TARGETS[:4], landmark_targets=TARGETS), ValueError,
        "rigid_registration:landmarkCount", "got 4 points and 5 positions."),
    "positions of two columns": (
        lambda: rigid(landmark_vertices=CHOSEN, landmark_targets=TARGETS[:, :2]), ValueError,
        "register_rigid:argumentSize", "landmark_targets must have shape (N, 3)"),
    "positions of text": (
        lambda: rigid(landmark_vertices=CHOSEN, landmark_targets="here"), TypeError,
        "register_rigid:argumentType", "landmark_targets must be an array of real numbers"),
    "two pairs": (
        lambda: rigid(landmark_vertices=CHOSEN[:2], landmark_targets=TARGETS[:2]), ValueError,
        "rigid_registration:landmarkCount", "at least three pairs"),
    "no pairs": (
        lambda: nonrigid(landmark_vertices=[], landmark_targets=np.zeros((0, 3))), ValueError,
        "nonrigid_registration:landmarkCount", "got 0."),
    "more positions than indices": (
        lambda: rigid(landmark_vertices=CHOSEN[:4], landmark_targets=TARGETS), ValueError,
        "rigid_registration:landmarkCount", "got 4 vertices and 5 positions."),
    "index beyond the template": (
        lambda: rigid(landmark_vertices=np.r_[CHOSEN[:4], len(V)], landmark_targets=TARGETS),
        ValueError, "rigid_registration:landmarkIndex",
        f"landmark_vertices[4] names template vertex {len(V)}; zero-based indices must lie in "
        f"0 .. {len(V) - 1}."),
    "negative index": (
        lambda: nonrigid(landmark_vertices=np.r_[-1, CHOSEN[1:]], landmark_targets=TARGETS),
        ValueError, "nonrigid_registration:landmarkIndex", "landmark_vertices[0] names template "
        "vertex -1"),
    "index no int32 holds": (
        lambda: rigid(landmark_vertices=np.r_[CHOSEN[:4], 2**32 + 1], landmark_targets=TARGETS),
        ValueError, "rigid_registration:landmarkIndex", "landmark_vertices[4] is 4294967297"),
    "NaN position": (
        lambda: rigid(landmark_vertices=CHOSEN, landmark_targets=np.where(
            np.arange(15).reshape(5, 3) == 7, np.nan, TARGETS)), ValueError,
        "rigid_registration:nonFinite", "must be finite"),
    "positions on one line": (
        lambda: rigid(landmark_vertices=CHOSEN,
                      landmark_targets=np.outer(np.arange(5), [1.0, 2.0, 3.0])),
        ValueError, "rigid_registration:landmarkCollinear", "target positions lie on one line"),
    "template points that coincide": (
        lambda: nonrigid(landmark_vertices=[CHOSEN[0]] * 5, landmark_targets=TARGETS),
        ValueError, "nonrigid_registration:landmarkCollinear", "landmark points lie on one line"),
}


@pytest.mark.parametrize("name", list(CASES))
def test_landmarks_that_determine_no_pose_are_rejected(name):
    call, exception, identifier, text = CASES[name]
    with pytest.raises(exception) as raised:
        call()
    assert type(raised.value) is exception
    assert raised.value.identifier == identifier
    assert text in str(raised.value)


def test_help_describes_the_landmark_keywords():
    for function in (meshreg.register_rigid, meshreg.register_nonrigid):
        assert "landmark_vertices  optional: L >= 3 zero-based indices" in function.__doc__
        assert "landmark_points    or instead: L >= 3 points" in function.__doc__
        assert ":landmarkCollinear" in function.__doc__
