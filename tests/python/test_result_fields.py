"""The summary of a result as Python shows it: the attributes of RegistrationResult are its arrays
and then the engine's result fields, in order, with their types and words; results pickled before
a field was added still load, the new field None."""

import copyreg
import dataclasses
import pickle

import numpy as np
import pytest

import meshreg
from meshreg import _meshreg

ARRAYS = ["transformation", "vertices", "iterations", "inlier_weights"]
SUMMARY = [("stop_reason", str), ("inlier_share", float), ("warnings", list), ("failure", type(None))]


@pytest.fixture(scope="module")
def rigid_run(head, small_head):
    return meshreg.register_rigid(*small_head, *head, iterations=3)


def test_results_have_the_arrays_then_every_summary_field_with_its_type(rigid_run):
    names = [field.name for field in dataclasses.fields(meshreg.RegistrationResult)]
    assert names == ARRAYS + [name for name, _ in SUMMARY]
    assert [field[0] for field in _meshreg._result_fields()] == [name for name, _ in SUMMARY]
    for name, kind in SUMMARY:
        assert type(getattr(rigid_run, name)) is kind, name
    assert all(type(w) is str for w in rigid_run.warnings)
    assert rigid_run.fitness == rigid_run.inlier_share
    doc = " ".join(meshreg.RegistrationResult.__doc__.split())
    for name, _, description, _ in _meshreg._result_fields():
        assert f"{name} {description}" in doc, name


class _Older:
    """Pickles as a RegistrationResult did before `failure` was one of its fields."""

    def __init__(self, state):
        self.state = state

    def __reduce__(self):
        return copyreg._reconstructor, (meshreg.RegistrationResult, object, None), self.state


def test_results_pickled_before_a_field_was_added_still_load(rigid_run):
    state = dict(vars(rigid_run))
    del state["failure"]
    older = pickle.loads(pickle.dumps(_Older(state)))
    assert type(older) is meshreg.RegistrationResult and older.failure is None
    assert older.stop_reason == rigid_run.stop_reason and older.warnings == rigid_run.warnings
    assert np.array_equal(older.vertices, rigid_run.vertices)
    assert repr(older) == repr(rigid_run)
