"""Registrations that cannot succeed, from Python: stop_reason 'failed' (the text every host
gives), finite vertices and transformation, each warning of the run said once, and the failure
naming the one that ended the stage."""

import warnings

import numpy as np
import pytest

import meshreg


def degenerate_targets(head):
    vertices, faces = head
    centre = vertices.mean(axis=0, keepdims=True)
    line = (np.arange(vertices.shape[0], dtype=np.float32)[:, None] * np.float32([0.01, 0.02, 0]))
    return {
        "coincident points": (np.repeat(centre, vertices.shape[0], axis=0), faces),
        "colinear points": (line.astype(np.float32), faces),
        "1e30 times larger": ((vertices + np.float32(5)) * np.float32(1e30), faces),
        "inside out": (vertices, np.ascontiguousarray(faces[:, [0, 2, 1]])),
    }


@pytest.mark.parametrize("stage", ["register_rigid", "register_nonrigid"])
def test_degenerate_targets_fail_by_name_with_finite_results(head, small_head, stage):
    floating, floating_faces = small_head
    for name, (target, target_faces) in degenerate_targets(head).items():
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = getattr(meshreg, stage)(floating, floating_faces, target, target_faces,
                                             verbose=False, iterations=20)
        assert result.stop_reason == "failed", name
        assert np.isfinite(result.vertices).all() and np.isfinite(result.transformation).all(), name
        texts = [str(w.message) for w in caught]
        assert texts == result.warnings, name
        # The failure is the words of the warning that ended the stage.
        assert result.failure and any(t.endswith(": " + result.failure) for t in texts), name
        # Said once each: a warning of every round comes with its count instead.
        assert len(set(texts)) == len(texts), (name, texts)
        assert any("failed" in t or "nothing was registered" in t.lower()
                   or "stopped at" in t for t in texts), (name, texts)
