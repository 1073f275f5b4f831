"""The interpreter lock is released while the library computes, callbacks take it back, and
concurrent calls from Python threads keep their results, their warnings and their output apart."""

import threading
import time
import warnings

import numpy as np
import pytest

import meshreg
from conftest import grid_sheet, same_bits

SHEET, FACES = grid_sheet(60)
ONES = np.ones(SHEET.shape[0], np.float32)
BUMP = SHEET.copy()
BUMP[:, 2] = 3 * np.exp(-((SHEET[:, 0] - 30) ** 2 + (SHEET[:, 1] - 30) ** 2) / 80)


def warp(passes):
    return meshreg.surface_warp(SHEET, BUMP, FACES, ONES, ONES, 10, 2.0, passes, passes)


@pytest.fixture(scope="module")
def long_passes():
    """Smoothing passes that make warp() take at least 0.3 s here."""
    passes = 64
    while True:
        started = time.perf_counter()
        warp(passes)
        if time.perf_counter() - started >= 0.3:
            return passes
        passes *= 2


class Ticker:
    """A Python thread that counts while it gets the interpreter lock."""

    def __init__(self):
        self.count = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            self.count += 1
            time.sleep(0.001)

    def __enter__(self):
        self._thread.start()
        time.sleep(0.01)
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def test_python_threads_run_while_a_module_computes(long_passes):
    with Ticker() as ticker:
        before = ticker.count
        warp(long_passes)
        during = ticker.count - before
    # Holding the lock, the call would let the ticker count once at most.
    assert during >= 5


def test_python_threads_run_while_a_registration_computes(head):
    iterations = 10
    while True:
        with Ticker() as ticker:
            before = ticker.count
            started = time.perf_counter()
            meshreg.register_nonrigid(*head, *head, iterations=iterations, plateau=0,
                                      verbose=False)
            seconds = time.perf_counter() - started
            during = ticker.count - before
        if seconds >= 0.3:
            break
        iterations *= 2
    assert during >= 5


def test_concurrent_calls_give_the_results_of_calls_one_after_another(long_passes):
    expected = warp(long_passes)
    results = [None, None]

    def run(slot):
        results[slot] = warp(long_passes)

    threads = [threading.Thread(target=run, args=(slot,)) for slot in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(same_bits(result, expected) for result in results)


def test_memory_let_go_while_another_thread_computes_changes_no_result(long_passes):
    # point_match and surface_warp keep their last call's memory; letting it go must wait for a
    # call that holds it (without the interpreter lock) and the next call must build afresh.
    expected = warp(long_passes)
    results = []
    worker = threading.Thread(target=lambda: results.append(warp(long_passes)))
    worker.start()
    time.sleep(0.05)
    meshreg.release_memory()
    worker.join()
    assert same_bits(results[0], expected)
    meshreg.point_match(SHEET[:40], SHEET)
    assert same_bits(warp(long_passes), expected)
    meshreg.release_memory()
    assert same_bits(warp(long_passes), expected)


def test_warnings_and_progress_stay_with_the_thread_that_made_them(head, small_head):
    """One registration warns every round (its target's triangles are wound inside out), the other
    runs clean at the same time; each result lists only its own warnings."""
    vertices, faces = head
    inverted = faces[:, [0, 2, 1]]
    results = {}

    def run(name, target_faces):
        results[name] = meshreg.register_rigid(*small_head, vertices, target_faces, iterations=15,
                                               tolerance=0, verbose=False)

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        threads = [threading.Thread(target=run, args=("inverted", inverted)),
                   threading.Thread(target=run, args=("clean", faces))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    # Given every round, said once with the count of rounds.
    normal_warning = ("rigid_registration: warning: very low inlier weights due to surface "
                      "normals: the normals of one surface may be flipped (15 rounds)")
    assert not any("surface normals" in w for w in results["clean"].warnings)
    assert [w for w in results["inverted"].warnings if "surface normals" in w] == [normal_warning]
    messages = [str(w.message) for w in caught if w.category is RuntimeWarning]
    assert sorted(messages) == sorted(results["inverted"].warnings + results["clean"].warnings)


def test_callback_sees_every_round_and_can_stop_the_run(head, small_head):
    seen = []

    def callback(record, vertices):
        seen.append((record.iteration, vertices.shape, threading.get_ident()))
        return record.iteration < 4

    result = meshreg.register_nonrigid(*small_head, *head, callback=callback, verbose=False)
    assert [s[0] for s in seen] == [1, 2, 3, 4]
    assert all(s[1] == (small_head[0].shape[0], 3) for s in seen)
    assert all(s[2] == threading.get_ident() for s in seen)
    assert result.stop_reason == "stopped by caller"
    assert list(result.iterations["iteration"]) == [1, 2, 3, 4]


def test_callback_exception_stops_the_run_and_propagates(head, small_head):
    rounds = []

    class Stop(Exception):
        pass

    def callback(record, vertices):
        rounds.append(record.iteration)
        if record.iteration == 2:
            raise Stop("enough")

    with pytest.raises(Stop, match="enough"):
        meshreg.register_rigid(*small_head, *head, callback=callback, tolerance=0, verbose=False)
    assert rounds == [1, 2]


def test_callbacks_of_concurrent_registrations_both_run(head, small_head):
    """Two registrations with callbacks in two threads: each callback takes the lock back
    without deadlock, on its own thread."""
    seen = {0: [], 1: []}

    def run(slot):
        meshreg.register_rigid(*small_head, *head, iterations=10, tolerance=0, verbose=False,
                               callback=lambda r, v: seen[slot].append(threading.get_ident()))

    threads = [threading.Thread(target=run, args=(slot,)) for slot in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not any(thread.is_alive() for thread in threads)
    assert [len(seen[0]), len(seen[1])] == [10, 10]
    assert len(set(seen[0])) == 1 and len(set(seen[1])) == 1 and seen[0][0] != seen[1][0]


def test_progress_lines_go_to_sys_stdout_not_to_warnings(head, small_head, capsys):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        meshreg.register_rigid(*small_head, *head, iterations=3, tolerance=0, global_start=False,
                               verbose=True)
    lines = capsys.readouterr().out.splitlines()
    assert [line.split()[:2] for line in lines] == [["rigid", "1"], ["rigid", "2"], ["rigid", "3"]]
    # Only real warnings (here: the iteration cap) become warnings, never a progress line.
    assert not any(str(w.message).startswith("rigid ") for w in caught)


def test_a_warning_made_an_error_raises(small_head):
    points = np.hstack([small_head[0][:5], np.zeros((5, 3), np.float32)])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="rigid transformation"):
            meshreg.pose_fit(points, points, np.ones(5))


def test_results_do_not_depend_on_the_thread_count(head, small_head):
    one = meshreg.register_nonrigid(*small_head, *head, iterations=6, threads=1, verbose=False)
    many = meshreg.register_nonrigid(*small_head, *head, iterations=6, threads=4, verbose=False)
    assert same_bits(one.vertices, many.vertices)
