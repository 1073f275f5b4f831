#!/usr/bin/env python3
"""The copies of the engine's option and record words that live in files: the help of
matlab/*_registration_options.m, the statistics columns and summary in the help of
matlab/*_registration.m and the Python stubs of IterationRecord, RegistrationResult, register_rigid
and register_nonrigid. The words come from the engine's tables
(library/meshreg/engine/registration_options.cpp, record_fields.cpp, result_fields.cpp), read through the
built Python module; the command-line help and the Python docstrings are made from the same tables
when they are shown.

    PYTHONPATH=build/python python3 scripts/option_words.py           # lists files that differ
    PYTHONPATH=build/python python3 scripts/option_words.py --write   # rewrites them

tests/python/test_option_words.py fails while a file differs from what this writes.
"""

import argparse
import os
import pathlib
import re
import sys
import tempfile
import textwrap

from meshreg import _meshreg

WIDTH = 100
STAGES = {"rigid": "RIGID_REGISTRATION", "nonrigid": "NONRIGID_REGISTRATION"}


def matlab_value(value) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return f"'{value}'"
    return str(value) if isinstance(value, int) else f"{value:g}"


def range_words(span) -> str:
    """A number's range; flags and choices (their names are in the help) have none."""
    if not isinstance(span, tuple):
        return ""
    return f"; {matlab_value(span[0])} to {matlab_value(span[1])}"


def hanging(prefix: str, head: str, text: str, indent: int) -> list:
    """Help lines: `prefix`, `head` padded to `indent`, then `text` wrapped to WIDTH columns with
    its lines under each other (from the next line when `head` is too long)."""
    lines = textwrap.wrap(text, WIDTH - len(prefix) - indent, break_on_hyphens=False)
    rows = [prefix + head] if len(head) >= indent else []
    rows += [prefix + " " * indent + line for line in lines]
    if len(head) < indent:
        rows[0] = prefix + head.ljust(indent) + lines[0]
    return rows


def options_help(stage: str) -> str:
    """The whole of matlab/<stage>_registration_options.m."""
    function = STAGES[stage]
    defaults = dict(_meshreg._option_defaults(stage))
    words = _meshreg._option_words(stage)
    intro = (f"OPTIONS = {function}_OPTIONS() returns a struct with these fields; pass a struct "
             f"with any subset of them to {function} to change them. "
             + _meshreg._option_units_note)
    rows = [f"%{function}_OPTIONS  Default options of {function}."]
    rows += ["%   " + line for line in textwrap.wrap(intro, WIDTH - 4)]
    rows.append("%")
    names = max(len(name) for name, _, _ in words) + 2
    for name, help_text, span in words:
        head = f"{name.ljust(names)}({matlab_value(defaults[name])})"
        rows += hanging("%   ", head, help_text + range_words(span), names + 10)
    return (f"function options = {stage}_registration_options()\n" + "\n".join(rows) + "\n"
            "  % The defaults live once, in the compiled engine.\n"
            f"  options = register_{stage}('defaults');\nend\n")


STATS_START = "%   STATS holds one entry per"


def stats_columns(stage: str) -> list:
    """The help lines of matlab/<stage>_registration.m that list the statistics' columns."""
    columns = [field for field in _meshreg._record_fields() if stage == "nonrigid" or field[3]]
    rounds = "affine round and per step" if stage == "nonrigid" else "round"
    intro = f"{STATS_START} {rounds} in these column vectors (double; flags as 0 and 1):"
    rows = textwrap.wrap(intro, WIDTH, subsequent_indent="%   ")
    names = max(len(field[0]) for field in columns) + 2
    for name, _, description, _ in columns:
        rows += hanging("%     ", name, description, names)
    return rows


def with_stats_columns(text: str, stage: str) -> str:
    """`text` with its block of statistics columns (from STATS_START to the next "%") renewed."""
    lines = text.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith(STATS_START))
    end = next(i for i in range(start, len(lines)) if lines[i] == "%")
    return "\n".join(lines[:start] + stats_columns(stage) + lines[end:])


SUMMARY_START = "%   STATS also holds the run's summary"


def summary_fields(stage: str) -> list:
    """The help lines of matlab/<stage>_registration.m that list the statistics' summary."""
    intro = (f"{SUMMARY_START} (texts as char, the warnings as a cell column of texts, no "
             "failure as ''):")
    rows = textwrap.wrap(intro, WIDTH, subsequent_indent="%   ")
    fields = _meshreg._result_fields()
    names = max(len(field[3]) for field in fields) + 2
    for _, _, description, name in fields:
        rows += hanging("%     ", name, description, names)
    return rows


def with_summary_fields(text: str, stage: str) -> str:
    """`text` with its block of summary fields (from SUMMARY_START to the next "%") renewed."""
    lines = text.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith(SUMMARY_START))
    end = next(i for i in range(start, len(lines)) if lines[i] == "%")
    return "\n".join(lines[:start] + summary_fields(stage) + lines[end:])


def result_stub(text: str) -> str:
    """The stub's RegistrationResult: its arrays as written, then the table's summary fields."""
    block = re.search(r"class RegistrationResult:\n((?:    \w+: .*\n)+)", text)
    summary = {name: kind for name, kind, _, _ in _meshreg._result_fields()}
    arrays = [line for line in block.group(1).splitlines(keepends=True)
              if line.split(":")[0].strip() not in summary]
    fields = "".join(arrays) + "".join(f"    {name}: {kind}\n" for name, kind in summary.items())
    return text[: block.start(1)] + fields + text[block.end(1):]


def stub_type(value) -> str:
    return type(value).__name__


def with_stubs(text: str) -> str:
    """The stub file with IterationRecord's and RegistrationResult's attributes and the
    registrations' options renewed."""
    record = "class IterationRecord:\n" + "".join(
        f"    {name}: {kind.__name__}\n" for name, kind, _, _ in _meshreg._record_fields())
    text = re.sub(r"class IterationRecord:\n(    .*\n)+", record, text)
    text = result_stub(text)
    for stage in STAGES:
        options = ", ".join(
            f"{name}: {stub_type(default)} = {False if name == 'verbose' else default!r}"
            for name, default in _meshreg._option_defaults(stage))
        pattern = rf"(def register_{stage}\(.*landmark_targets: Optional\[ArrayLike\] = None, ).*(\) -> RegistrationResult: \.\.\.)"
        text = re.sub(pattern, lambda m: m.group(1) + options + m.group(2), text)
    return text


def expected_files(source: pathlib.Path) -> dict:
    """Every file this script writes, by path, with the text it should hold."""
    files = {}
    for stage in STAGES:
        files[source / "matlab" / f"{stage}_registration_options.m"] = options_help(stage)
        path = source / "matlab" / f"{stage}_registration.m"
        files[path] = with_summary_fields(with_stats_columns(path.read_text(), stage), stage)
    stub = source / "bindings" / "python" / "meshreg" / "__init__.pyi"
    files[stub] = with_stubs(stub.read_text())
    return files


def write_atomically(path: pathlib.Path, text: str) -> None:
    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.")
    try:
        with os.fdopen(handle, "w") as stream:
            stream.write(text)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--write", action="store_true", help="rewrite the files that differ")
    source = pathlib.Path(__file__).resolve().parent.parent
    arguments = parser.parse_args()
    expected = expected_files(source)
    differing = [path for path, text in expected.items() if path.read_text() != text]
    for path in differing:
        if arguments.write:
            write_atomically(path, expected[path])
        print(path.relative_to(source))
    return 0 if arguments.write or not differing else 1


if __name__ == "__main__":
    sys.exit(main())
