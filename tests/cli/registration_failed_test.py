"""meshreg register on meshes it cannot register: exit status 6 ("registration failed"), every
output written from the last good state (finite), stats.json naming the failed stage, and a rerun
that says the failure again instead of calling the folder up to date.

Run by CTest: registration_failed_test.py MESHREG SCANS (SCANS made by meshreg_make_scans).
"""

import json
import math
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import meshreg_test  # noqa: E402  (its helpers: run, read_ply, template, Folder)

from meshreg_test import read_ply, run, template  # noqa: E402

FAST = ["--rigid.iterations=20", "--nonrigid.iterations=5", "--progress=none"]


def write_off(path, vertices, faces):
    with open(path, "w") as stream:
        stream.write(f"OFF\n{len(vertices)} {len(faces)} 0\n")
        stream.writelines(f"{x!r} {y!r} {z!r}\n" for x, y, z in vertices)
        stream.writelines(f"3 {a} {b} {c}\n" for a, b, c in faces)
    return path


class RegistrationFailed(meshreg_test.Folder):
    def setUp(self):
        super().setUp()
        vertices, faces = read_ply(template())
        self.vertices = [v[:3] for v in vertices]
        self.faces = faces

    def targets(self):
        """(name, target file, words of the failure)"""
        n = len(self.vertices)
        return [
            ("colinear", write_off(self.path("colinear.off"),
                                   [(0.01 * i, 0.02 * i, 0.0) for i in range(n)], self.faces),
             "no surface"),
            ("identical points", write_off(self.path("identical.off"), [(1.0, 2.0, 3.0)] * n,
                                           self.faces), "no surface"),
            ("single triangle", write_off(self.path("single.off"),
                                          [(0, 0, 0), (10, 0, 0), (0, 10, 0)], [(0, 1, 2)]),
             "trusted correspondence"),
            ("1e30 times larger", write_off(self.path("huge.off"),
                                            [(1e30 * (x + 5), 1e30 * y, 1e30 * z)
                                             for x, y, z in self.vertices], self.faces),
             "single precision"),
        ]

    def test_each_degenerate_target_exits_6_and_records_the_failed_stage(self):
        for name, target, words in self.targets():
            with self.subTest(name):
                out = self.path("out-" + name.replace(" ", "-"))
                result = run("register", template(), target, "--out", out, *FAST)
                self.assertEqual(6, result.returncode, result.stderr)
                self.assertIn("meshreg: registration failed: the rigid stage failed: ", result.stderr)
                self.assertIn(words, result.stderr)
                self.assertNotIn("registered:", result.stdout)
                stats = meshreg_test.Folder.assert_complete(self, out, len(self.vertices))
                self.assertEqual(("failed", "rigid"), (stats["outcome"], stats["failed_stage"]))
                self.assertEqual("failed", stats["stages"]["rigid"]["stop_reason"])
                self.assertIn(words, stats["stages"]["rigid"]["failure"])
                self.assertIn(stats["stages"]["rigid"]["failure"], stats["stages"]["rigid"]["warnings"])
                # A failed stage ends the registration.
                self.assertNotIn("nonrigid", stats["stages"])
                registered, _ = read_ply(os.path.join(out, "registered.ply"))
                self.assertTrue(all(math.isfinite(c) for v in registered for c in v))
                with open(os.path.join(out, "transformation.txt")) as stream:
                    self.assertTrue(all(math.isfinite(float(c)) for c in stream.read().split()))

    def test_a_rerun_of_a_failed_folder_fails_again_without_registering(self):
        _, target, _ = self.targets()[1]
        out = self.path("out")
        first = run("register", template(), target, "--out", out, *FAST)
        self.assertEqual(6, first.returncode)
        stats = os.path.join(out, "stats.json")
        written = os.stat(stats).st_mtime_ns
        again = run("register", template(), target, "--out", out, *FAST)
        self.assertEqual(6, again.returncode, again.stderr)
        self.assertNotIn("up to date", again.stdout)
        self.assertEqual(first.stderr.splitlines()[-1], again.stderr.splitlines()[-1])
        self.assertEqual(written, os.stat(stats).st_mtime_ns)
        forced = run("register", template(), target, "--out", out, "--force", *FAST)
        self.assertEqual(6, forced.returncode)
        self.assertNotEqual(written, os.stat(stats).st_mtime_ns)
        quiet = run("register", template(), target, "--out", out, "--quiet", *FAST)
        self.assertEqual(6, quiet.returncode)
        self.assertIn("registration failed", quiet.stderr)

    def test_an_ordinary_scan_still_exits_0_with_its_outcome(self):
        out = self.path("out")
        result = run("register", template(), meshreg_test.scan(0), "--out", out, *FAST)
        self.assertEqual(0, result.returncode, result.stderr)
        with open(os.path.join(out, "stats.json")) as stream:
            stats = json.load(stream)
        self.assertEqual(("registered", None), (stats["outcome"], stats["failed_stage"]))
        self.assertIsNone(stats["stages"]["rigid"]["failure"])

    def test_help_names_the_status(self):
        result = run("register", "--help")
        self.assertIn("6  registration failed", result.stdout)


if __name__ == "__main__":
    meshreg_test.MESHREG = os.path.abspath(sys.argv[1])
    meshreg_test.SCANS = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
