"""Runs every command and code block of a Markdown page, in order, as a reader would paste them.

Usage: run_blocks.py PAGE SOURCE BUILD

Each fenced block names its language: sh (bash), python (the interpreter running this script,
with the built package on its path), matlab (octave-cli with the built modules), or text for
what is no command (output, file formats, folder listings). A block that cannot run here (it
installs into the system, needs MATLAB or a Slurm cluster) says so on the line just above it:

    <!-- not run: why -->

The blocks of one page share a fresh folder that looks like the checkout after `make build` and
`make install`: data/, tools/, matlab/, examples/ and build/ are links to the real ones, and
`meshreg` is on PATH. A block fails the test when it exits with an error.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

FENCE = re.compile(r"^```(\S*)\s*$")
NOT_RUN = re.compile(r"^<!-- not run: .+ -->$")
LINKED = ["data", "tools", "matlab", "examples", "demo", "build", "scripts", "bindings"]


def blocks(page):
    """(line number, language, code, reason it is not run or None) of every fenced block."""
    lines = page.read_text(encoding="utf-8").splitlines()
    found, i = [], 0
    while i < len(lines):
        match = FENCE.match(lines[i])
        if not match:
            i += 1
            continue
        start, language = i + 1, match.group(1)
        end = i + 1
        while end < len(lines) and lines[end].rstrip() != "```":
            end += 1
        if end == len(lines):
            raise SystemExit(f"{page}:{start}: a block that never ends")
        previous = lines[i - 1].strip() if i > 0 else ""
        reason = previous if NOT_RUN.match(previous) else None
        found.append((start, language, "\n".join(lines[i + 1:end]) + "\n", reason))
        i = end + 1
    return found


def command_for(language, code, folder):
    if language == "sh":
        return ["bash", "-euo", "pipefail", "-c", code]
    if language == "python":
        return [sys.executable, "-c", code]
    if language == "matlab":
        script = folder / ".block.m"
        script.write_text(code)
        return ["octave-cli", "--no-gui", "--norc", "--no-history", "--quiet",
                "--eval", f"source('{script}')"]
    return None


def main():
    page, source, build = (Path(argument).resolve() for argument in sys.argv[1:4])
    failures = []
    with tempfile.TemporaryDirectory(prefix="meshreg-docs-") as work:
        folder = Path(work)
        for name in LINKED:
            target = build if name == "build" else source / name
            if target.exists():
                (folder / name).symlink_to(target)
        environment = dict(os.environ,
                           PATH=f"{build / 'bin'}{os.pathsep}{os.environ['PATH']}",
                           PYTHONPATH=str(build / "python"), MESHREG_SOURCE=str(source),
                           HOME=str(folder))
        for line, language, code, reason in blocks(page):
            where = f"{page.name}:{line}"
            if language == "text" or reason:
                print(f"{where}: {language or 'untagged'} block not run ({reason or 'text'})")
                continue
            command = command_for(language, code, folder)
            if command is None:
                failures.append(f"{where}: a block in '{language or 'no language'}' cannot be "
                                "run: name sh, python, matlab or text, or say why it is not run")
                continue
            print(f"{where}: running the {language} block", flush=True)
            result = subprocess.run(command, cwd=folder, env=environment, capture_output=True,
                                    text=True, timeout=900)
            if result.returncode != 0:
                failures.append(f"{where}: the {language} block failed ({result.returncode}):\n"
                                f"{code}\n--- stdout\n{result.stdout[-3000:]}\n"
                                f"--- stderr\n{result.stderr[-3000:]}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
