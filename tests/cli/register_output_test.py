"""meshreg register as a user watches it: the registered mesh's format, the progress display on a
terminal and off it, the last line of a run, and unknown subcommands.

Run by CTest: register_output_test.py MESHREG SCANS (SCANS made by meshreg_make_scans).
"""

import json
import os
import pty
import re
import subprocess
import sys
import tempfile
import unittest

MESHREG = None
SCANS = None
FAST = ["--rigid.iterations=4", "--nonrigid.iterations=3", "--nonrigid.affine_rounds=3"]


def run(*arguments):
    return subprocess.run([MESHREG, *arguments], capture_output=True, text=True)


def register(out, *arguments):
    return run("register", os.path.join(SCANS, "template.ply"),
               os.path.join(SCANS, "scans", "scan_0.ply"), "--out", out, *FAST, *arguments)


def vertex_count(path):
    """Vertices of a PLY, OBJ, OFF (header counts, 'v ' lines) or binary STL (3 per facet)."""
    with open(path, "rb") as stream:
        data = stream.read()
    if data.startswith(b"ply"):
        return int(re.search(rb"element vertex (\d+)", data).group(1))
    if data.startswith(b"OFF") or data.startswith(b"NOFF"):
        return int(data.split(b"\n")[1].split()[0])
    if b"\nv " in data:
        return sum(1 for line in data.split(b"\n") if line.startswith(b"v "))
    return None  # binary STL: facets only


class Formats(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def test_the_format_follows_the_flag_or_the_file_name(self):
        cases = [
            # (--out, extra arguments, folder of the outputs, mesh file, its first bytes)
            ("a", [], "a", "registered.ply", b"ply\nformat binary_little_endian"),
            ("b", ["--format", "obj"], "b", "registered.obj", b"#"),
            ("c", ["--format", "off"], "c", "registered.off", b"NOFF"),
            ("d", ["--format", "stl"], "d", "registered.stl", b""),
            ("e/head.obj", [], "e", "head.obj", b"#"),
            ("f/HEAD.OFF", [], "f", "HEAD.OFF", b"NOFF"),
            ("g/head.stl", ["--format", "stl"], "g", "head.stl", b""),
        ]
        for out, extra, folder, mesh, start in cases:
            result = register(os.path.join(self.root, out), *extra, "--quiet")
            self.assertEqual(0, result.returncode, (out, result.stderr))
            folder = os.path.join(self.root, folder)
            self.assertIn(mesh, os.listdir(folder), out)
            path = os.path.join(folder, mesh)
            with open(path, "rb") as stream:
                self.assertTrue(stream.read(40).startswith(start), out)
            if not mesh.lower().endswith(".stl"):
                self.assertEqual(300, vertex_count(path), out)
            with open(os.path.join(folder, "stats.json")) as stream:
                self.assertEqual(mesh, json.load(stream)["outputs"]["registered"], out)

    def test_reruns_follow_the_format(self):
        out = os.path.join(self.root, "x")
        for extra, expected in [([], "registered"), ([], "up to date"),
                                (["--format", "obj"], "registered"),
                                (["--format", "obj"], "up to date")]:
            result = register(out, *extra)
            self.assertEqual(0, result.returncode, result.stderr)
            self.assertTrue(result.stdout.startswith(expected + ":"), (extra, result.stdout))

    def test_the_report_reads_the_mesh_in_its_format(self):
        result = register(os.path.join(self.root, "r", "head.obj"), "--report", "--quiet")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertNotIn("report was not written", result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.root, "r", "report.html")))

    def test_contradictions_are_usage_errors(self):
        os.mkdir(os.path.join(self.root, "kept.obj"))
        cases = [
            (["--format", "ply"], "z.obj", "contradicts the extension"),
            (["--format", "xyz"], "z", "--format"),
            (["--carry", os.path.join(SCANS, "template.ply")], "w/carried.ply", "carried"),
        ]
        for extra, out, message in cases:
            result = register(os.path.join(self.root, out), *extra)
            self.assertEqual(2, result.returncode, (out, result.stdout))
            self.assertIn(message, result.stderr, out)
            self.assertFalse(os.path.exists(os.path.join(self.root, out)), out)
        # A folder that happens to end in .obj stays a folder.
        result = register(os.path.join(self.root, "kept.obj"), "--quiet")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIn("registered.ply", os.listdir(os.path.join(self.root, "kept.obj")))


class Display(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.folder.name, "out")

    def tearDown(self):
        self.folder.cleanup()

    def test_plain_lines_name_each_phase_with_times_and_warnings_alone(self):
        result = register(self.out, "--units", "mm")
        self.assertEqual(0, result.returncode, result.stderr)
        lines = result.stderr.splitlines()
        self.assertRegex(lines[0], r"^start +\d+ poses tried, .* \(\d+\.\d s\)$")
        rounds = re.compile(r"^(rigid|affine|nonrigid) (\d+)/(\d+)  rms \S+ mm  inliers \S+%  "
                            r"elapsed \S+ s  ETA \S+ s$")
        phases = [rounds.match(line).group(1) for line in lines if rounds.match(line)]
        # Phase by phase, in order; the affine rounds may converge before their cap of 3.
        self.assertRegex(" ".join(phases), r"^(rigid ){4}(affine ){1,3}(nonrigid ){2}nonrigid$")
        # Four rigid rounds do not converge here: the warning is a line of its own.
        self.assertTrue(any(line.startswith("rigid_registration: warning: reached the iteration cap")
                            for line in lines), lines)
        self.assertRegex(result.stdout, r"^registered: .*: rigid iteration cap \(4 rounds\), "
                         r"nonrigid completed \(3 steps\); inliers \d+\.\d %; "
                         r"mean distance \S+ mm \(max \S+ mm\)\n$")

    def test_a_terminal_gets_one_status_line_and_warnings_above_it(self):
        main, side = pty.openpty()
        arguments = [MESHREG, "register", os.path.join(SCANS, "template.ply"),
                     os.path.join(SCANS, "scans", "scan_0.ply"), "--out", self.out, *FAST]
        process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=side)
        os.close(side)
        shown = b""
        while True:
            try:
                chunk = os.read(main, 65536)
            except OSError:  # the program has closed the terminal
                break
            if not chunk:
                break
            shown += chunk
        os.close(main)
        self.assertEqual(0, process.wait())
        process.stdout.close()
        text = shown.decode().replace("\r\n", "\n")
        # Status lines are redrawn in place, each with its bar, elapsed time and ETA.
        statuses = re.findall(r"\r(\w+) +\[[#.]+\] (\d+)/(\d+) .*?elapsed \S+ s  ETA \S+ s\x1b\[K", text)
        self.assertEqual({"rigid", "affine", "nonrigid"}, {s[0] for s in statuses})
        # The warning starts at the left edge of a cleared line and ends its own line.
        warning = text.index("rigid_registration: warning:")
        self.assertTrue(text[:warning].endswith("\r\x1b[K") or text[:warning].endswith("\n"))
        self.assertIn("\n", text[warning:text.index("\r", warning)])


class Subcommands(unittest.TestCase):
    def test_unknown_subcommands_are_named(self):
        for given, suggestion in [("regster", "did you mean 'register'?"), ("bach", "did you mean 'batch'?"),
                                  ("frobnicate", None)]:
            result = run(given, "x")
            self.assertEqual(2, result.returncode, given)
            self.assertIn(f"unknown subcommand '{given}'", result.stderr)
            self.assertIn("register", result.stderr)
            if suggestion:
                self.assertIn(suggestion, result.stderr)
            else:
                self.assertNotIn("did you mean", result.stderr)


if __name__ == "__main__":
    MESHREG, SCANS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
