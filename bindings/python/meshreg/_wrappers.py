"""The Python face of the extension module: real signatures, float64 results for float64 inputs,
quiet registrations with progress through logging, and a picklable RegistrationResult."""

import ast
import dataclasses
import functools
import inspect
import math
import textwrap
from typing import Any, Callable, Dict

import numpy as np

from . import _meshreg


def _signature_of(native: Callable) -> inspect.Signature:
    """The signature written on the first line of the native function's docstring,
    "name(a, b, c=None, **options) -> result"."""
    first = native.__doc__.splitlines()[0]
    arguments = first[first.index("(") : first.index(")") + 1]
    namespace: Dict[str, Any] = {}
    exec(compile(ast.parse(f"def _{arguments}: pass"), "<signature>", "exec"), namespace)
    return inspect.signature(namespace["_"])


def _wants_float64(first) -> bool:
    """The results follow the first argument, the points or vertices they describe (not, say, a
    float64 transformation beside float32 points)."""
    return isinstance(first, np.ndarray) and first.dtype == np.float64


def _float64(value):
    """float32 arrays of a result as float64 (the computation itself is single precision)."""
    if isinstance(value, np.ndarray) and value.dtype == np.float32:
        return value.astype(np.float64, order="K")
    if isinstance(value, tuple):
        return tuple(_float64(v) for v in value)
    if isinstance(value, RegistrationResult):
        return dataclasses.replace(
            value, vertices=_float64(value.vertices), inlier_weights=_float64(value.inlier_weights)
        )
    return value


def _public(native: Callable, signature: inspect.Signature, body: Callable) -> Callable:
    functools.update_wrapper(body, native)
    body.__signature__ = signature
    body.__module__ = "meshreg"
    # help() and inspect read __signature__; the native function they would unwrap to has none.
    del body.__wrapped__
    return body


def wrap(native: Callable) -> Callable:
    """A function of the package that calls `native` with the same arguments."""
    signature = _signature_of(native)

    names = list(signature.parameters)

    def function(*args, **keywords):
        result = native(*args, **keywords)
        first = args[0] if args else keywords.get(names[0]) if names else None
        return _float64(result) if _wants_float64(first) else result

    return _public(native, signature, function)


_ARRAYS = (
    ("transformation", "np.ndarray",
     "(4, 4) float64 acting on column vectors (x, y, z, 1); maps the floating vertices onto "
     "`vertices` (the identity after register_nonrigid)"),
    ("vertices", "np.ndarray",
     "(N, 3) registered floating vertices (float64 when the inputs were float64, else float32)"),
    ("iterations", "Dict[str, np.ndarray]",
     "dict of arrays, one element per round, one array per attribute of IterationRecord "
     "(help(meshreg.IterationRecord) says what each holds)"),
    ("inlier_weights", "np.ndarray",
     "(N,) inlier weight of every floating vertex in the last round"),
)

# The run's summary, from the engine's table of result fields: (name, type, description).
_SUMMARY = tuple(tuple(field[:3]) for field in _meshreg._result_fields())


def _result_doc() -> str:
    """The class's docstring: every attribute with its words, the summary's from the engine."""
    rows = []
    for name, _, description in _ARRAYS + _SUMMARY:
        rows += textwrap.wrap(description, 96, initial_indent=f"{name:<16}",
                              subsequent_indent=" " * 16)
    return ("What register_rigid and register_nonrigid return; plain data, so it pickles (a process "
            "pool\ncan return it). The warnings are the lines also issued as RuntimeWarning; an "
            "absent text is None,\nand so is a field that an older pickle lacks.\n\n"
            + "\n".join(rows) + "\n\n"
            "Named as in Open3D: fitness (the inlier share), inlier_rmse (the weighted RMS "
            "distance of the\nlast round's correspondences) and transformation. Open3D's "
            "correspondence_set is\ndense_correspondences(result.vertices, target_vertices, "
            "target_faces, result.inlier_weights).\n")


def _setstate(self, state: dict) -> None:
    """A pickle made before a field was added loads with that field None."""
    self.__dict__.update({name: None for name, _, _ in _SUMMARY})
    self.__dict__.update(state)


def _fitness(self) -> float:
    return self.inlier_share


def _inlier_rmse(self) -> float:
    rms = self.iterations["rms"]
    return float(rms[-1]) if len(rms) else math.nan


def _repr(self) -> str:
    return (f"RegistrationResult({self.vertices.shape[0]} vertices, "
            f"{len(self.iterations['iteration'])} rounds, stop_reason={self.stop_reason!r}, "
            f"fitness={self.fitness:.4f}, inlier_rmse={self.inlier_rmse:.6g})")


# eq=False: == on arrays is elementwise, so a generated __eq__ could only raise; compare the
# fields you mean.
RegistrationResult = dataclasses.make_dataclass(
    "RegistrationResult",
    [(name, kind) for name, kind, _ in _ARRAYS + _SUMMARY],
    namespace={"__doc__": _result_doc(), "__setstate__": _setstate,
               "fitness": property(_fitness), "inlier_rmse": property(_inlier_rmse),
               "__repr__": _repr},
    eq=False,
    repr=False,
)


_LANDMARKS = ("landmark_vertices", "landmark_points", "landmark_targets")


def wrap_registration(native: Callable, stage: str) -> Callable:
    """register_rigid or register_nonrigid: every engine option a keyword-only parameter with its
    default; quiet unless verbose=True (progress goes to the logger "meshreg" either way)."""
    first = list(_signature_of(native).parameters.values())[:-1]  # without **options
    options = [
        inspect.Parameter(name, inspect.Parameter.KEYWORD_ONLY,
                          default=False if name == "verbose" else default)
        for name, default in _meshreg._option_defaults(stage)
    ]
    landmarks = [inspect.Parameter(name, inspect.Parameter.KEYWORD_ONLY, default=None)
                 for name in _LANDMARKS]
    signature = inspect.Signature(first + landmarks + options,
                                  return_annotation=RegistrationResult)

    def function(floating_vertices, floating_faces, target_vertices, target_faces,
                 callback=None, **keywords):
        promote = _wants_float64(floating_vertices)
        if promote and callback is not None and callable(callback):
            given = callback
            callback = lambda record, vertices: given(record, _float64(vertices))  # noqa: E731
        native_result = native(floating_vertices, floating_faces, target_vertices, target_faces,
                               callback, **keywords)
        result = RegistrationResult(
            **{field.name: getattr(native_result, field.name)
               for field in dataclasses.fields(RegistrationResult)})
        return _float64(result) if promote else result

    return _public(native, signature, function)
