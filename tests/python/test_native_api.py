"""The package as Python users expect it: signatures and stubs, pickling, float64 in and out,
quiet registrations with progress through logging, nothing on the terminal from mesh files."""

import ast
import inspect
import logging
import pickle
import warnings

import numpy as np
import pytest

import meshreg


def public_functions():
    return [name for name in meshreg.__all__ if not isinstance(getattr(meshreg, name), type)]


def stub_parameters():
    """Parameter names, kinds and defaults of every function of the shipped stubs."""
    stub = ast.parse(open(meshreg.__file__.replace("__init__.py", "__init__.pyi")).read())
    table = {}
    for node in stub.body:
        if isinstance(node, ast.FunctionDef):
            a = node.args
            positional = [(p.arg, "positional") for p in a.args]
            defaults = [None] * (len(a.args) - len(a.defaults)) + [ast.literal_eval(d) for d in a.defaults]
            keyword = [(p.arg, "keyword") for p in a.kwonlyargs]
            keyword_defaults = [ast.literal_eval(d) for d in a.kw_defaults]
            extra = [(a.kwarg.arg, "options")] if a.kwarg else []
            table[node.name] = (positional + keyword + extra, defaults + keyword_defaults)
    return table


def runtime_parameters(function):
    kinds = {inspect.Parameter.POSITIONAL_OR_KEYWORD: "positional",
             inspect.Parameter.KEYWORD_ONLY: "keyword", inspect.Parameter.VAR_KEYWORD: "options"}
    parameters = inspect.signature(function).parameters.values()
    names = [(p.name, kinds[p.kind]) for p in parameters]
    defaults = [None if p.default is inspect.Parameter.empty else p.default
                for p in parameters if p.kind != inspect.Parameter.VAR_KEYWORD]
    return names, defaults


def test_every_function_has_a_signature_that_its_stub_repeats():
    stubs = stub_parameters()
    assert sorted(stubs) == sorted(public_functions())
    for name in public_functions():
        assert runtime_parameters(getattr(meshreg, name)) == stubs[name], name


def test_registrations_take_every_option_as_a_keyword_with_its_default():
    parameters = inspect.signature(meshreg.register_rigid).parameters
    assert parameters["iterations"].default == 100 and parameters["scaling"].default is True
    assert parameters["objective"].default == "point_to_point"
    assert parameters["verbose"].default is False
    assert parameters["landmark_targets"].kind is inspect.Parameter.KEYWORD_ONLY
    with pytest.raises(TypeError, match="unexpected keyword argument 'iteration'"):
        meshreg.register_rigid(np.zeros((3, 3)), np.zeros((1, 3), int), np.zeros((3, 3)),
                               np.zeros((1, 3), int), iteration=3)


def test_the_package_ships_py_typed():
    assert open(meshreg.__file__.replace("__init__.py", "py.typed")).read() == ""


def test_results_and_records_survive_pickling(head, small_head):
    records = []
    result = meshreg.register_rigid(*small_head, *head, iterations=3,
                                    callback=lambda record, vertices: records.append(record))
    for value in (result, records[-1]):
        copy = pickle.loads(pickle.dumps(value))
        assert type(copy) is type(value) and repr(copy) == repr(value)
    copy = pickle.loads(pickle.dumps(result))
    assert np.array_equal(copy.vertices, result.vertices)
    assert np.array_equal(copy.iterations["rms"], result.iterations["rms"])
    assert copy.warnings == result.warnings and copy.fitness == result.fitness


def test_open3d_names_read_our_fields(head, small_head):
    result = meshreg.register_rigid(*small_head, *head, iterations=5)
    assert result.fitness == result.inlier_share
    assert result.inlier_rmse == result.iterations["rms"][-1]
    assert result.transformation.shape == (4, 4)


def sphere(n=200):
    rng = np.random.default_rng(3)
    p = rng.standard_normal((n, 3))
    p /= np.linalg.norm(p, axis=1, keepdims=True)
    return np.hstack([p, p]).astype(np.float32)


@pytest.mark.parametrize("name, call", [
    ("pose_fit", lambda p, q: meshreg.pose_fit(p, q, np.ones(len(p)))[0]),
    ("point_match", lambda p, q: meshreg.point_match(p, q)[0]),
    ("match_trust", lambda p, q: meshreg.match_trust(p, q)),
    ("vertex_normals", lambda p, q: meshreg.vertex_normals(p[:3, :3], np.array([[0, 1, 2]]))),
])
def test_float64_inputs_give_float64_results_of_the_same_values(name, call):
    floating = sphere()
    target = floating + np.float32(0.1)
    single = call(floating, target)
    double = call(floating.astype(np.float64), target.astype(np.float64))
    assert single.dtype == np.float32 and double.dtype == np.float64, name
    assert np.array_equal(double, single.astype(np.float64)), name


def test_a_float64_registration_gives_float64_vertices_to_the_callback_too(head, small_head):
    seen = []
    vertices, faces = small_head
    result = meshreg.register_rigid(vertices.astype(np.float64), faces, *head, iterations=2,
                                    callback=lambda record, v: seen.append(v.dtype))
    assert result.vertices.dtype == np.float64 and result.inlier_weights.dtype == np.float64
    assert seen == [np.float64, np.float64]


def test_registrations_are_quiet_and_log_their_progress(head, small_head, capfd, caplog):
    with warnings.catch_warnings():
        # The start pose line is information, not a warning: -W error must not turn it into one.
        warnings.simplefilter("error")
        with caplog.at_level(logging.INFO, logger="meshreg"):
            result = meshreg.register_rigid(*small_head, *head)
    assert result.stop_reason == "converged" and result.warnings == []
    out, err = capfd.readouterr()
    assert out == "" and err == ""
    messages = [r.getMessage() for r in caplog.records if r.name == "meshreg"]
    assert messages[0].startswith("start ") and "poses tried" in messages[0]
    rounds = len(result.iterations["iteration"])
    assert [m.split()[:2] for m in messages[1:]] == [["rigid", str(i + 1)] for i in range(rounds)]


def test_verbose_prints_the_same_lines(head, small_head, capsys, caplog):
    with caplog.at_level(logging.INFO, logger="meshreg"):
        meshreg.register_nonrigid(*small_head, *head, iterations=2, verbose=True)
    printed = capsys.readouterr().out.splitlines()
    assert printed == [r.getMessage() for r in caplog.records if r.name == "meshreg"]
    assert printed and all(line.startswith("nonrigid ") for line in printed)


@pytest.mark.parametrize("extension", ["obj", "ply", "off", "stl"])
def test_mesh_files_print_nothing(tmp_path, small_head, capfd, extension):
    path = tmp_path / f"mesh.{extension}"
    meshreg.mesh_write(path, *small_head)
    meshreg.mesh_read(path)
    assert capfd.readouterr() == ("", "")


def with_value(array, index, value):
    changed = array.copy()
    changed[index] = value
    return changed


@pytest.mark.parametrize("call, shown", [
    (lambda v, f: meshreg.register_rigid(with_value(v, (5, 1), np.nan), f, v, f),
     "The floating mesh's vertices must hold finite values; element [5, 1] is NaN."),
    (lambda v, f: meshreg.register_nonrigid(v, f, with_value(v, (7, 0), np.inf), f),
     "The target mesh's vertices must hold finite values; element [7, 0] is Inf."),
    (lambda v, f: meshreg.match_trust(np.zeros((8, 6)), np.zeros((8, 6)),
                                      with_value(np.ones(8), 5, 2.0)),
     "flags must hold values from 0 to 1; element [5] is 2."),
    (lambda v, f: meshreg.boundary_vertices(with_value(f, (3, 2), len(v)), len(v)),
     "element [3, 2] is "),
])
def test_messages_name_elements_zero_based(small_head, call, shown):
    with pytest.raises(ValueError) as raised:
        call(*small_head)
    assert shown in str(raised.value)
