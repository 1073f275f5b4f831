"""meshreg.report: the HTML report of a folder that the meshreg program wrote, made by that
program (`meshreg report DIR`), so every host writes the same page."""

import os
import pathlib
import shutil
import subprocess


def _program(program):
    if program is not None:
        return os.fspath(program)
    if os.environ.get("MESHREG_PROGRAM"):
        return os.environ["MESHREG_PROGRAM"]
    # In a build tree the package sits in <build>/python/meshreg, the program in <build>/bin.
    beside = pathlib.Path(__file__).resolve().parents[2] / "bin" / "meshreg"
    if beside.is_file() and os.access(beside, os.X_OK):
        return str(beside)
    found = shutil.which("meshreg")
    if found is None:
        raise FileNotFoundError(
            "the meshreg program was not found: pass program=, set MESHREG_PROGRAM or put it on PATH")
    return found


def report(folder, program=None):
    """Write FOLDER/report.html and return its path.

    FOLDER is a scan's output folder (from `meshreg register --out FOLDER` or one scan of a batch):
    the page shows the target and the registered template coloured by distance, the landmarks,
    the per-round records, stop reasons, warnings, inputs and options. Or FOLDER is a batch's
    output root: every registered scan gets its page, and the root a page with a table of all
    scans. The pages need nothing beside them and nothing from the network.

    `program` is the meshreg program to run (default: $MESHREG_PROGRAM, the one of the build
    tree this package belongs to, or meshreg on PATH). Raises OSError (FileNotFoundError when
    FOLDER is no folder) or RuntimeError with the program's message when no page could be
    written.
    """
    folder = os.fspath(folder)
    if not os.path.isdir(folder):
        raise FileNotFoundError("no such folder: %r" % folder)
    # The folder goes in after "--": a name that starts with '-' is never read as an option.
    result = subprocess.run([_program(program), "report", "--quiet", "--", folder],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(result.stderr.strip() or "meshreg report failed with status %d"
                           % result.returncode)
    return pathlib.Path(folder) / "report.html"
