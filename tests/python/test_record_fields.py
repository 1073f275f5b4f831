"""The per-round record as Python shows it: the dict of arrays of a result and the IterationRecord
a callback receives have the same columns, in order, with their types, and records pickled by
earlier versions still load."""

import pickle

import numpy as np
import pytest

import meshreg

COLUMNS = [("iteration", np.int32), ("rms", np.float64), ("inlier_share", np.float64),
           ("largest_shift", np.float64), ("seconds", np.float64),
           ("viscous_passes", np.int32), ("elastic_passes", np.int32), ("affine", np.bool_)]


@pytest.fixture(scope="module")
def nonrigid_run(head, small_head):
    records = []
    result = meshreg.register_nonrigid(*small_head, *head, iterations=2, affine_rounds=2,
                                       callback=lambda record, vertices: records.append(record))
    return result, records


def test_results_and_records_have_every_column_with_its_type(nonrigid_run):
    result, records = nonrigid_run
    assert [(name, values.dtype) for name, values in result.iterations.items()] == COLUMNS
    assert len(records) == len(result.iterations["iteration"]) >= 3
    for name, dtype in COLUMNS:
        kind = {np.int32: int, np.float64: float, np.bool_: bool}[dtype]
        assert all(type(getattr(r, name)) is kind for r in records), name
        assert [getattr(r, name) for r in records] == result.iterations[name].tolist(), name
        assert getattr(meshreg.IterationRecord, name).__doc__, name
    assert repr(records[0]).startswith("IterationRecord(iteration=1, rms=")


def test_records_pickled_with_fewer_columns_still_load(nonrigid_run):
    _, records = nonrigid_run
    record = records[-1]
    state = record.__getstate__()
    # The first seven columns as first pickled, then the largest shift.
    assert state == (record.iteration, record.rms, record.inlier_share, record.seconds,
                     record.viscous_passes, record.elastic_passes, record.affine,
                     record.largest_shift)
    assert repr(pickle.loads(pickle.dumps(record))) == repr(record)
    older = meshreg.IterationRecord.__new__(meshreg.IterationRecord)
    older.__setstate__(state[:7])
    assert older.largest_shift == 0.0 and older.seconds == record.seconds
    for bad in (state[:6], state + (1,)):
        with pytest.raises(RuntimeError, match="bad pickle state"):
            meshreg.IterationRecord.__new__(meshreg.IterationRecord).__setstate__(bad)
