"""Every help that describes the engine's options and record columns says the words of the
engine's tables: the files that hold a copy (MATLAB help, Python stubs) equal what
scripts/option_words.py writes from the tables, and the helps made when they are shown (Python
docstrings, the command line's --help) carry each option's text and the one note on units."""

import re
import runpy
import subprocess
import types

import pytest

import meshreg
from meshreg import _meshreg
from conftest import BUILD, SOURCE

STAGES = ("rigid", "nonrigid")


def option_words_script():
    """The functions of scripts/option_words.py, run as a module (not as the command)."""
    names = runpy.run_path(str(SOURCE / "scripts" / "option_words.py"), run_name="option_words")
    return types.SimpleNamespace(**names)


def flat(text):
    """Text with MATLAB comment marks gone and every run of white space one blank."""
    return " ".join(re.sub(r"^\s*%", " ", text, flags=re.M).split())


def test_the_files_that_copy_the_words_equal_the_tables():
    for path, text in option_words_script().expected_files(SOURCE).items():
        assert path.read_text() == text, (
            f"{path.relative_to(SOURCE)} differs from the engine's tables; rewrite it with "
            "PYTHONPATH=build/python python3 scripts/option_words.py --write")


def command_line_help():
    program = BUILD / "bin" / "meshreg"
    if not program.exists():
        pytest.skip("needs build/bin/meshreg")
    return subprocess.run([str(program), "register", "--help"], capture_output=True, text=True,
                          check=True).stdout


HELPS = {
    "Python docstring": lambda stage: getattr(_meshreg, f"register_{stage}").__doc__,
    "command line": lambda stage: command_line_help(),
    "MATLAB options help": lambda stage: (SOURCE / "matlab" / f"{stage}_registration_options.m").read_text(),
}


@pytest.mark.parametrize("host", sorted(HELPS))
@pytest.mark.parametrize("stage", STAGES)
def test_every_help_gives_each_options_words_and_the_units_note(host, stage):
    text = flat(HELPS[host](stage))
    assert flat(_meshreg._option_units_note) in text
    for name, words, _ in _meshreg._option_words(stage):
        if host == "command line" and name == "verbose":
            continue  # the command line reports progress its own way (--progress)
        assert name in text and flat(words) in text, (host, stage, name)


def test_lengths_are_said_in_one_wording():
    # The record's lengths are in the input's units; the options' sizes are relative to the
    # floating mesh, as the note says. No help names another mesh or unit for them.
    notes = [description for _, _, description, _ in _meshreg._record_fields()]
    notes += [words for stage in STAGES for _, words, _ in _meshreg._option_words(stage)]
    for text in notes:
        assert "caller's units" not in text and "units of the input" not in text
        assert "mean edge length" not in text.replace("mean edge lengths of the floating mesh", ""), text
    for stage in STAGES:
        (words,) = [w for n, w, _ in _meshreg._option_words(stage) if n.endswith("tolerance")]
        assert "floating mesh's bounding-box diagonal" in words


@pytest.mark.parametrize("stage", STAGES)
def test_the_compiled_functions_help_names_every_summary_field(stage):
    text = (SOURCE / "bindings" / "mex" / f"register_{stage}" / f"register_{stage}.m").read_text()
    for _, _, _, name in _meshreg._result_fields():
        assert re.search(rf"\b{name}\b", text), (stage, name)
