"""The meshreg program as users run it: outputs, reruns, options, batches and bad input.

Run by CTest: meshreg_test.py MESHREG SCANS, where SCANS holds template.ply, scans/ and
manifest.tsv (made by meshreg_make_scans).
"""

import hashlib
import json
import math
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

MESHREG = None
SCANS = None
# Few rounds keep every registration in the tests short; the outputs do not depend on it.
FAST = ["--rigid.iterations=5", "--nonrigid.iterations=5"]
OUTPUTS = ["registered.ply", "transformation.txt", "distances.txt", "correspondences.tsv", "stats.json"]
CORRESPONDENCE_HEADER = "vertex\ttriangle\tbarycentric_0\tbarycentric_1\tbarycentric_2\tdistance\tmatched"
TEMPORARY = re.compile(r"^\..*\.tmp-")


def run(*arguments, cwd=None):
    return subprocess.run([MESHREG, *arguments], cwd=cwd, capture_output=True, text=True)


def sha256(path):
    with open(path, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


def ply_vertex_count(path):
    with open(path, "rb") as stream:
        header = stream.read(512).split(b"end_header")[0].decode("ascii")
    return int(re.search(r"element vertex (\d+)", header).group(1))


def read_ply(path):
    """A binary little-endian PLY of float vertex properties and int triangles, as meshreg writes
    it: (vertices as lists of floats, faces as lists of three ints)."""
    with open(path, "rb") as stream:
        data = stream.read()
    header, body = data.split(b"end_header\n", 1)
    lines = header.decode("ascii").splitlines()
    assert "format binary_little_endian 1.0" in lines
    counts = {m.group(1): int(m.group(2)) for m in (re.match(r"element (\w+) (\d+)", l) for l in lines) if m}
    columns = sum(1 for l in lines if re.match(r"property float ", l))
    size = 4 * columns * counts["vertex"]
    vertices = [list(struct.unpack_from(f"<{columns}f", body, 4 * columns * i)) for i in range(counts["vertex"])]
    faces = []
    offset = size
    for _ in range(counts.get("face", 0)):
        assert body[offset] == 3
        faces.append(list(struct.unpack_from("<3i", body, offset + 1)))
        offset += 13
    assert offset == len(body)
    return vertices, faces


def shortest_text(value):
    """A number as the outputs write it: %.15g, or %.16g or %.17g when fewer digits do not read
    back as the same double."""
    for digits in (15, 16, 17):
        text = "%.*g" % (digits, value)
        if float(text) == value:
            return text
    return text


def read_correspondences(path):
    with open(path) as stream:
        lines = stream.read().splitlines()
    return lines[0], [line.split("\t") for line in lines[1:]]


def scan_folders(root):
    """The scans' folders under a batch's output root (the root also holds summary.tsv)."""
    return sorted(n for n in os.listdir(root) if os.path.isdir(os.path.join(root, n)))


def template():
    return os.path.join(SCANS, "template.ply")


def scan(i):
    return os.path.join(SCANS, "scans", f"scan_{i}.ply")


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder_object = tempfile.TemporaryDirectory()
        self.folder = self.folder_object.name

    def tearDown(self):
        subprocess.run(["chmod", "-R", "u+rwx", self.folder])
        self.folder_object.cleanup()

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def write(self, name, text):
        with open(self.path(name), "w") as stream:
            stream.write(text)
        return self.path(name)

    def assert_complete(self, out, template_vertices, carried=False):
        expected = OUTPUTS + (["carried.ply"] if carried else [])
        self.assertEqual(sorted(expected), sorted(n for n in os.listdir(out) if not n.startswith(".")))
        self.assertEqual([], [n for n in os.listdir(out) if TEMPORARY.match(n)])
        with open(os.path.join(out, "stats.json")) as stream:
            stats = json.load(stream)
        self.assertEqual(template_vertices, ply_vertex_count(os.path.join(out, "registered.ply")))
        with open(os.path.join(out, "distances.txt")) as stream:
            distances = stream.read().split()
        self.assertEqual(template_vertices, len(distances))
        header, rows = read_correspondences(os.path.join(out, "correspondences.tsv"))
        self.assertEqual((CORRESPONDENCE_HEADER, template_vertices), (header, len(rows)))
        numbers = distances + [field for row in rows for field in row[2:6]]
        self.assertEqual([], [t for t in numbers if t != shortest_text(float(t))][:5])
        self.assertEqual(sorted(n for n in expected if n != "stats.json"), sorted(stats["outputs"].values()))
        return stats


class RegisterOutputs(Folder):
    def test_writes_every_output_with_a_full_record(self):
        out = self.path("out")
        result = run("register", template(), scan(0), "--out", out, *FAST)
        self.assertEqual(0, result.returncode, result.stderr)
        # The last line: each stage's stop reason, the inlier share and the distances with units.
        self.assertRegex(result.stdout, rf"^registered: {re.escape(out)}: rigid (converged|iteration cap) "
                         r"\(\d+ rounds\), nonrigid completed \(5 steps\); inliers \d+\.\d %; "
                         r"mean distance \S+ units \(max \S+ units\)\n$")
        # One progress line per round on stderr when it is no terminal.
        self.assertEqual(10, len([l for l in result.stderr.splitlines() if re.match(r"(non)?rigid \d+/5 ", l)]))
        vertices = ply_vertex_count(template())
        stats = self.assert_complete(out, vertices)
        with open(os.path.join(out, "registered.ply"), "rb") as stream:
            self.assertTrue(stream.read(40).startswith(b"ply\nformat binary_little_endian 1.0\n"))
        with open(os.path.join(out, "transformation.txt")) as stream:
            rows = [[float(v) for v in line.split()] for line in stream]
        self.assertEqual([4] * 4, [len(r) for r in rows])
        self.assertEqual([0.0, 0.0, 0.0, 1.0], rows[3])
        self.assertEqual(rows, stats["stages"]["rigid"]["transformation"])
        self.assertEqual(sha256(template()), stats["inputs"]["template"]["sha256"])
        self.assertEqual(sha256(scan(0)), stats["inputs"]["target"]["sha256"])
        self.assertEqual(os.path.getsize(scan(0)), stats["inputs"]["target"]["bytes"])
        self.assertEqual(5, stats["options"]["rigid"]["iterations"])
        self.assertEqual(50, stats["options"]["nonrigid"]["viscous_start"])  # the engine's default
        self.assertEqual("completed", stats["stages"]["nonrigid"]["stop_reason"])
        steps = [r for r in stats["stages"]["nonrigid"]["iterations"] if not r["affine"]]
        self.assertEqual(5, len(steps))  # after the affine rounds
        self.assertIn(stats["stages"]["rigid"]["stop_reason"], ["converged", "iteration cap"])
        # Each stage's records: its columns with JSON's types (rms null when NaN).
        columns = {"iteration": int, "rms": float, "inlier_share": float, "largest_shift": float,
                   "seconds": float}
        nonrigid_columns = dict(columns, viscous_passes=int, elastic_passes=int, affine=bool)
        for stage, expected in (("rigid", columns), ("nonrigid", nonrigid_columns)):
            for record in stats["stages"][stage]["iterations"]:
                self.assertEqual({k: type(v) for k, v in record.items()}, expected, stage)
        for stage in ("rigid", "nonrigid"):
            shifts = [r["largest_shift"] for r in stats["stages"][stage]["iterations"]]
            self.assertTrue(all(isinstance(s, float) and math.isfinite(s) and s >= 0 for s in shifts),
                            (stage, shifts))
        self.assertTrue(re.match(r"\d+\.\d+\.\d+", stats["version"]))
        for key in ["inspect_and_read", "rigid", "nonrigid", "distances", "write", "total"]:
            self.assertGreaterEqual(stats["timings"][key], 0.0)
        # The registration brought the template close to the scan.
        self.assertLess(stats["distance_to_target"]["mean"], 0.1)

    def test_rigid_stage_alone_leaves_no_nonrigid_record(self):
        out = self.path("out")
        result = run("register", template(), scan(1), "--out", out, "--stage", "rigid", "--quiet")
        self.assertEqual((0, "", ""), (result.returncode, result.stdout, result.stderr))
        stats = self.assert_complete(out, ply_vertex_count(template()))
        self.assertEqual(["rigid"], list(stats["stages"]))

    def test_results_do_not_depend_on_the_thread_count(self):
        outputs = []
        for threads in ["1", "4"]:
            out = self.path("t" + threads)
            self.assertEqual(0, run("register", template(), scan(2), "--out", out, "--quiet",
                                    "--threads", threads, *FAST).returncode)
            with open(os.path.join(out, "registered.ply"), "rb") as stream:
                outputs.append(stream.read())
        self.assertEqual(outputs[0], outputs[1])


class Rerun(Folder):
    def test_skips_only_what_matches_inputs_and_options(self):
        out = self.path("out")
        target = self.path("target.ply")
        with open(scan(0), "rb") as source, open(target, "wb") as copy:
            copy.write(source.read())
        first = run("register", template(), target, "--out", out, *FAST)
        self.assertEqual(0, first.returncode, first.stderr)
        stamp = os.stat(os.path.join(out, "stats.json")).st_mtime_ns
        cases = [
            # (arguments, expected first word of the result line)
            (FAST, "up to date"),
            (FAST + ["--threads", "2"], "up to date"),  # thread counts change no result
            (FAST + ["--force"], "registered"),
            (FAST + ["--nonrigid.smoothing_sigma=2.5"], "registered"),
            (FAST + ["--nonrigid.smoothing_sigma=2.5"], "up to date"),
        ]
        for arguments, expected in cases:
            result = run("register", template(), target, "--out", out, *arguments)
            self.assertEqual(0, result.returncode, result.stderr)
            self.assertTrue(result.stdout.startswith(expected), (arguments, result.stdout))
        # New content under the same name is registered again.
        with open(scan(1), "rb") as source, open(target, "wb") as copy:
            copy.write(source.read())
        result = run("register", template(), target, "--out", out, *FAST, "--nonrigid.smoothing_sigma=2.5")
        self.assertTrue(result.stdout.startswith("registered"), result.stdout)
        self.assertNotEqual(stamp, os.stat(os.path.join(out, "stats.json")).st_mtime_ns)

    def test_file_names_that_are_not_utf8_are_recorded(self):
        target = os.path.join(os.fsencode(self.folder), b"scan-\xe9.ply")
        with open(scan(0), "rb") as source, open(target, "wb") as copy:
            copy.write(source.read())
        out = self.path("out")
        result = subprocess.run([MESHREG, "register", template(), target, "--out", out, "-q", *FAST])
        self.assertEqual(0, result.returncode)
        stats = self.assert_complete(out, ply_vertex_count(template()))
        self.assertTrue(stats["inputs"]["target"]["path"].endswith("scan-\ufffd.ply"))

    def test_a_folder_missing_any_output_is_registered_again(self):
        out = self.path("out")
        self.assertEqual(0, run("register", template(), scan(0), "--out", out, "-q", *FAST).returncode)
        for name in ["correspondences.tsv", "distances.txt"]:
            with self.subTest(name=name):
                os.remove(os.path.join(out, name))
                result = run("register", template(), scan(0), "--out", out, *FAST)
                self.assertTrue(result.stdout.startswith("registered"), result.stdout)
                self.assert_complete(out, ply_vertex_count(template()))

    def test_a_folder_without_stats_is_registered_again(self):
        out = self.path("out")
        self.assertEqual(0, run("register", template(), scan(0), "--out", out, "-q", *FAST).returncode)
        os.remove(os.path.join(out, "stats.json"))
        self.write("out/.registered.tmp-abcdef.ply", "left by a killed run")
        result = run("register", template(), scan(0), "--out", out, *FAST)
        self.assertTrue(result.stdout.startswith("registered"), result.stdout)
        self.assert_complete(out, ply_vertex_count(template()))


class Correspondences(Folder):
    def test_each_vertex_names_its_closest_target_point(self):
        out = self.path("out")
        self.assertEqual(0, run("register", template(), scan(0), "--out", out, "-q", *FAST).returncode)
        registered, _ = read_ply(os.path.join(out, "registered.ply"))
        target, target_faces = read_ply(scan(0))
        _, rows = read_correspondences(os.path.join(out, "correspondences.tsv"))
        with open(os.path.join(out, "distances.txt")) as stream:
            self.assertEqual(stream.read().split("\n")[:-1], [row[5] for row in rows])
        self.assertEqual([str(i) for i in range(len(registered))], [row[0] for row in rows])
        for row, vertex in zip(rows, registered):
            triangle, weights, distance = int(row[1]), [float(v) for v in row[2:5]], float(row[5])
            self.assertIn(row[6], ["0", "1"])
            self.assertTrue(0 <= triangle < len(target_faces))
            self.assertTrue(all(w >= 0 for w in weights) and abs(sum(weights) - 1) < 1e-12)
            corners = [target[c][:3] for c in target_faces[triangle]]
            point = [sum(w * corner[k] for w, corner in zip(weights, corners)) for k in range(3)]
            self.assertAlmostEqual(distance, sum((p - v) ** 2 for p, v in zip(point, vertex[:3])) ** 0.5,
                                   delta=1e-6)
            # No target vertex is nearer than the closest point of the surface.
            nearest = min(sum((t - v) ** 2 for t, v in zip(corner[:3], vertex[:3])) for corner in target)
            self.assertLessEqual(distance, nearest ** 0.5 + 1e-9)
        self.assertGreater(sum(row[6] == "1" for row in rows), 0.8 * len(rows))


class Carry(Folder):
    def points_file(self, name, vertices):
        lines = ["OFF", f"{len(vertices)} 0 0"] + [" ".join("%.9g" % x for x in v[:3]) for v in vertices]
        return self.write(name, "\n".join(lines) + "\n")

    def test_template_vertices_land_where_the_registration_put_them(self):
        template_vertices, _ = read_ply(template())
        cases = [
            # (carried file, whether it keeps faces)
            (template(), True),
            (self.points_file("points.off", template_vertices), False),
        ]
        for carried, mesh in cases:
            with self.subTest(carried=carried):
                out = self.path("out")
                result = run("register", template(), scan(1), "--out", out, "-q", "--force",
                             "--carry", carried, *FAST)
                self.assertEqual(0, result.returncode, result.stderr)
                stats = self.assert_complete(out, len(template_vertices), carried=True)
                self.assertEqual(len(template_vertices), stats["inputs"]["carried"]["vertices"])
                registered, faces = read_ply(os.path.join(out, "registered.ply"))
                landed, landed_faces = read_ply(os.path.join(out, "carried.ply"))
                self.assertEqual([v[:3] for v in registered], [v[:3] for v in landed])
                self.assertEqual(faces if mesh else [], landed_faces)
                if mesh:  # the same positions, faces and normals: the same file
                    with open(os.path.join(out, "registered.ply"), "rb") as a, \
                         open(os.path.join(out, "carried.ply"), "rb") as b:
                        self.assertEqual(a.read(), b.read())

    def test_reruns_follow_the_carried_file(self):
        template_vertices, _ = read_ply(template())
        carried = self.points_file("points.off", template_vertices[:20])
        out = self.path("out")
        self.assertEqual(0, run("register", template(), scan(2), "--out", out, "-q", "--carry", carried,
                                *FAST).returncode)
        cases = [
            # (arguments, expected first word of the result line, carried.ply present after)
            (["--carry", carried], "up to date", True),
            ([], "registered", False),  # a carried.ply of an earlier run does not stay behind
            ([], "up to date", False),
            (["--carry", carried], "registered", True),
        ]
        for arguments, expected, present in cases:
            result = run("register", template(), scan(2), "--out", out, *arguments, *FAST)
            self.assertEqual(0, result.returncode, result.stderr)
            self.assertTrue(result.stdout.startswith(expected), (arguments, result.stdout))
            self.assertEqual(present, os.path.exists(os.path.join(out, "carried.ply")), arguments)
        self.points_file("points.off", template_vertices[20:40])  # new content, same name
        result = run("register", template(), scan(2), "--out", out, "--carry", carried, *FAST)
        self.assertTrue(result.stdout.startswith("registered"), result.stdout)


def turned(vertices, shift):
    """The vertices turned by half a turn about z, then shifted."""
    return [[-v[0] + shift[0], -v[1] + shift[1], v[2] + shift[2]] for v in vertices]


def spread(vertices):
    """Five vertex numbers at the extremes along x, y and z."""
    chosen = []
    for axis in range(3):
        for pick in (max, min):
            i = pick(range(len(vertices)), key=lambda k: vertices[k][axis])
            if len(chosen) < 5 and i not in chosen:
                chosen.append(i)
    return chosen


def mean_distance(a, b):
    return sum(sum((x - y) ** 2 for x, y in zip(p[:3], q[:3])) ** 0.5 for p, q in zip(a, b)) / len(a)


class Landmarks(Folder):
    """--landmarks: the pairs start the rigid stage, so a half-turned scan is registered the right way
    round even without the global start."""

    def setUp(self):
        super().setUp()
        self.vertices, self.faces = read_ply(template())
        self.truth = turned(self.vertices, [30.0, -20.0, 10.0])
        lines = ["OFF", f"{len(self.truth)} {len(self.faces)} 0"]
        lines += [" ".join("%.9g" % x for x in v) for v in self.truth]
        lines += ["3 " + " ".join(str(i) for i in f) for f in self.faces]
        self.target = self.write("turned.off", "\n".join(lines) + "\n")
        self.chosen = spread(self.vertices)

    def landmarks_file(self, name, chosen=None):
        chosen = self.chosen if chosen is None else chosen
        rows = [f"{i} " + " ".join("%.9g" % x for x in self.truth[i]) for i in chosen]
        # Comments, a blank line, CSV and whitespace rows mixed.
        rows[1] = rows[1].replace(" ", ", ") + "   # CSV"
        return self.write(name, "# vertex x y z\n\n" + "\n".join(rows) + "\n")

    def register(self, out, *arguments):
        return run("register", template(), self.target, "--out", out, "--stage", "rigid",
                   "--rigid.global_start=false", *arguments)

    def test_landmarks_recover_a_half_turn(self):
        out = self.path("out")
        result = self.register(out, "-q", "--landmarks", self.landmarks_file("landmarks.txt"))
        self.assertEqual(0, result.returncode, result.stderr)
        stats = self.assert_complete(out, len(self.vertices))
        registered, _ = read_ply(os.path.join(out, "registered.ply"))
        self.assertLess(mean_distance(registered, self.truth), 1e-3)
        record = stats["inputs"]["landmarks"]
        self.assertEqual((5, sha256(self.path("landmarks.txt"))), (record["landmarks"], record["sha256"]))
        self.assertIn("landmarks_sha256", stats["identity"])
        # Without them the surface alone keeps the wrong side.
        plain = self.register(self.path("plain"), "-q")
        self.assertEqual(0, plain.returncode, plain.stderr)
        registered, _ = read_ply(os.path.join(self.path("plain"), "registered.ply"))
        self.assertGreater(mean_distance(registered, self.truth), 1.0)

    def test_points_on_the_template_recover_a_half_turn(self):
        # Triangle centroids, a corner at each extreme vertex, and where they belong: x y z tx ty tz.
        rows = []
        for i in self.chosen:
            face = next(f for f in self.faces if i in f)
            centre = [sum(self.vertices[v][c] for v in face) / 3 for c in range(3)]
            goal = [sum(self.truth[v][c] for v in face) / 3 for c in range(3)]
            rows.append(",".join("%.9g" % x for x in centre + goal))
        out = self.path("out")
        result = self.register(out, "-q", "--landmarks", self.write("points.csv", "\n".join(rows) + "\n"))
        self.assertEqual(0, result.returncode, result.stderr)
        stats = self.assert_complete(out, len(self.vertices))
        self.assertEqual(5, stats["inputs"]["landmarks"]["landmarks"])
        registered, _ = read_ply(os.path.join(out, "registered.ply"))
        self.assertLess(mean_distance(registered, self.truth), 1e-3)

    def test_reruns_follow_the_landmarks_file(self):
        out = self.path("out")
        landmarks = self.landmarks_file("landmarks.txt")
        self.assertEqual(0, self.register(out, "-q", "--landmarks", landmarks).returncode)
        for arguments, expected in [(["--landmarks", landmarks], "up to date"), ([], "registered"),
                                    (["--landmarks", landmarks], "registered")]:
            result = self.register(out, *arguments, "--progress", "none")
            self.assertTrue(result.stdout.startswith(expected), (arguments, result.stdout, result.stderr))
        self.landmarks_file("landmarks.txt", self.chosen[:4])  # new content, same name
        result = self.register(out, "--landmarks", landmarks, "--progress", "none")
        self.assertTrue(result.stdout.startswith("registered"), result.stdout)

    def test_malformed_landmarks_are_refused_naming_the_file_and_line(self):
        good = "".join(f"{i} " + " ".join("%.9g" % x for x in self.truth[i]) + "\n" for i in self.chosen)
        n = len(self.vertices)
        cases = [
            # (the file's text, words the message holds)
            ("# header\n1 2 3\n", "line 2: expected 'vertex x y z' (4 fields) or 'x y z tx ty tz' (6 "
                                   "fields); got 3 in '1 2 3'."),
            (good + "7 1 2 3 4\n", "line 6: expected 'vertex x y z' (4 fields) or"),
            (good + "1 2 3 4 5 6\n", "line 6: a point landmark among vertex landmarks (as from line 1)"),
            ("1 2 3 4 5 6\n" + good, "line 2: a vertex landmark among point landmarks (as from line 1)"),
            ("1 2 3 4 5 6\n0 0 0 1 1 1\n1 0 0 x 1 1\n", "line 3: coordinate tx must be a finite number"),
            ("".join("%.9g %.9g %.9g 1 %d 3\n" % (*self.vertices[i][:3], k) for k, i in enumerate(self.chosen))
             + "1e6 0 0 4 5 7\n", "Landmark point 6 lies"),
            ("1.5 0 0 0\n", "line 1: the vertex must be a whole number; got '1.5'"),
            ("\n\nfirst 0 0 0\n", "line 3: the vertex must be a whole number; got 'first'"),
            (f"{n} 0 0 0\n", f"line 1: vertex {n} is not one of the template's; zero-based numbers run "
                              f"from 0 to {n - 1}."),
            ("-1 0 0 0\n", "line 1: vertex -1 is not one of the template's"),
            ("1 0 nan 0\n", "line 1: coordinate y must be a finite number; got 'nan'"),
            ("1, 0, , 0\n", "line 1: coordinate y must be a finite number; got ''"),
            ("1 0 0 1e999\n", "line 1: coordinate z must be a finite number"),
            ("".join(good.splitlines(True)[:2]), "at least three pairs to determine a similarity; got 2."),
            ("".join(f"{i} {i} {2 * i} {3 * i}\n" for i in self.chosen), "lie on one line"),
            ("# nothing but a comment\n", "got 0."),
        ]
        out = self.path("out")
        for text, words in cases:
            with self.subTest(text=text):
                landmarks = self.write("bad.txt", text)
                result = self.register(out, "--landmarks", landmarks)
                self.assertEqual(3, result.returncode, result.stderr)
                self.assertIn(landmarks, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(out, "stats.json")))
        for missing in [self.path("none.txt"), self.folder]:
            result = self.register(out, "--landmarks", missing)
            self.assertEqual(3, result.returncode, result.stderr)
            self.assertIn("Cannot use landmarks '" + missing, result.stderr)

    def test_batch_rows_may_name_a_landmarks_file(self):
        # Names starting with '-' and relative paths from the manifest's folder (the current one here):
        # the child processes read them as files, never as options.
        os.rename(self.target, self.path("-turned.off"))
        self.landmarks_file("-landmarks.txt")
        self.write("manifest.tsv", f"guided\t-turned.off\t-landmarks.txt\nplain\t-turned.off\t\n"
                                   f"other\t{scan(0)}\n")
        result = run("batch", "--template", template(), "--manifest", "manifest.tsv", "--out", "out",
                     "--stage", "rigid", "--rigid.global_start=false", "-j", "2", *FAST, cwd=self.folder)
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertIn("3 scans: 3 registered", result.stdout)
        for scan_id, guided in [("guided", True), ("plain", False), ("other", False)]:
            stats = self.assert_complete(self.path("out", scan_id), len(self.vertices))
            self.assertEqual(guided, "landmarks" in stats["inputs"], scan_id)
        registered, _ = read_ply(self.path("out", "guided", "registered.ply"))
        self.assertLess(mean_distance(registered, self.truth), 1e-3)
        # A row whose landmarks file is bad fails alone.
        self.write("-landmarks.txt", "1 2 3\n")
        result = run("batch", "--template", template(), "--manifest", "manifest.tsv", "--out", "out",
                     "--stage", "rigid", "--rigid.global_start=false", *FAST, cwd=self.folder)
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertIn("3 scans: 0 registered, 2 up to date, 1 failed", result.stderr)
        with open(self.path("out", "guided", "error.txt")) as stream:
            self.assertIn("-landmarks.txt', line 1: expected 'vertex x y z'", stream.read())


class Options(Folder):
    def stats_options(self, *arguments):
        out = self.path("out")
        result = run("register", template(), scan(0), "--out", out, "-q", "--force", "--stage", "rigid",
                     *arguments)
        self.assertEqual(0, result.returncode, result.stderr)
        with open(os.path.join(out, "stats.json")) as stream:
            return json.load(stream)["options"]

    def test_flags_win_over_the_options_file(self):
        options = self.write("options.json", json.dumps(
            {"rigid": {"iterations": 2, "scaling": False}, "nonrigid": {"smoothing_sigma": 3.5}}))
        from_file = self.stats_options("--options", options)
        self.assertEqual((2, False, 3.5), (from_file["rigid"]["iterations"], from_file["rigid"]["scaling"],
                                           from_file["nonrigid"]["smoothing_sigma"]))
        both = self.stats_options("--options", options, "--rigid.iterations", "3", "--rigid.scaling=yes")
        self.assertEqual((3, True, 3.5), (both["rigid"]["iterations"], both["rigid"]["scaling"],
                                          both["nonrigid"]["smoothing_sigma"]))

    def test_objective_is_chosen_by_name_on_the_command_line_and_in_the_options_file(self):
        self.assertEqual("point_to_point", self.stats_options()["rigid"]["objective"])
        chosen = self.stats_options("--rigid.objective=point_to_plane")
        self.assertEqual("point_to_plane", chosen["rigid"]["objective"])
        options = self.write("objective.json", json.dumps({"rigid": {"objective": "point_to_plane"}}))
        self.assertEqual("point_to_plane", self.stats_options("--options", options)["rigid"]["objective"])

    def test_threads_sets_both_stages(self):
        options = self.stats_options("--threads", "3")
        self.assertEqual((3, 3), (options["rigid"]["threads"], options["nonrigid"]["threads"]))

    def test_help_lists_every_option_with_its_default_and_the_exit_codes(self):
        result = run("register", "--help")
        self.assertEqual(0, result.returncode)
        for flag in ["--rigid.iterations", "--nonrigid.iterations", "--nonrigid.smoothing_sigma",
                     "--rigid.align_centroids", "--options", "--threads", "--stage", "--landmarks"]:
            self.assertIn(flag, result.stdout)
        self.assertIn("(default 100; 0 to 100000)", result.stdout)
        self.assertIn("(default point_to_point; one of point_to_point, point_to_plane)",
                      " ".join(result.stdout.split()))
        self.assertIn("3  input error", result.stdout)


class BadInput(Folder):
    """Each bad input: a clear message on stderr, the documented exit status, no outputs."""

    def test_each_bad_input_is_refused_with_its_exit_status(self):
        quad = self.write("quad.off", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n")
        empty = self.write("empty.off", "OFF\n0 0 0\n")
        points = self.write("points.off", "OFF\n3 0 0\n0 0 0\n1 0 0\n0 1 0\n")
        garbage = self.write("garbage.ply", "not a mesh at all\n")
        blocker = self.write("blocker", "a file where a folder should be")
        bad_json = self.write("bad.json", "{\"rigid\": {\"iterations\": 3,}}")
        unknown_key = self.write("unknown.json", "{\"rigid\": {\"iteration\": 3}}")
        bad_stage = self.write("stage.json", "{\"affine\": {}}")
        objective_number = self.write("objective.json", "{\"rigid\": {\"objective\": 1}}")
        nan_points = self.path("nan.ply")
        with open(nan_points, "wb") as stream:
            stream.write(b"ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\n"
                         b"property float y\nproperty float z\nend_header\n"
                         + struct.pack("<6f", 0, 0, 0, float("nan"), 1, 2))
        nan_template = self.write("nan.obj", "v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n")
        cut_target = self.path("cut.stl")
        with open(cut_target, "wb") as stream:
            stream.write(b"binary" + bytes(74) + struct.pack("<I", 2) + bytes(70))
        out = self.path("out")
        T, S = template(), scan(0)
        cases = [
            # The reader's message arrives whole, after the role of the file.
            (["register", nan_template, S, "--out", out], 3,
             f"meshreg: input error: Cannot use template '{nan_template}': File '{nan_template}' "
             "could not be read as an OBJ mesh: line 2: coordinate 1 of vertex 2 ('nan') is not "
             "finite.\n"),
            (["register", T, cut_target, "--out", out], 3,
             f"Cannot use target '{cut_target}': File '{cut_target}' could not be read as an STL "
             "mesh: facet 2 of 2 at byte 134: the data ends early: the file has 154 bytes, its facet "
             "count needs 184.\n"),
            # (arguments, exit status, words the message must hold)
            (["register", self.path("missing.ply"), S, "--out", out], 3, "missing.ply"),
            (["register", T, self.path("missing.ply"), "--out", out], 3, "No such file"),
            (["register", T, self.folder, "--out", out], 3, "folder"),
            (["register", quad, S, "--out", out], 3, "quad.off"),
            (["register", T, empty, "--out", out], 3, "empty.off"),
            (["register", T, points, "--out", out], 3, "no triangles"),
            (["register", T, garbage, "--out", out], 3, "garbage.ply"),
            (["register", T, S, "--out", out, "--bogus"], 2, "--bogus"),
            (["register", T, S, "--out", out, "--rigid.iterations=-1"], 2, "0 to 100000"),
            (["register", T, S, "--out", out, "--rigid.iterations=2.5"], 2, "whole number"),
            (["register", T, S, "--out", out, "--nonrigid.smoothing_sigma=abc"], 2, "must be a number"),
            (["register", T, S, "--out", out, "--rigid.scaling=maybe"], 2, "true or false"),
            (["register", T, S, "--out", out, "--rigid.objective=plane"], 2,
             "one of 'point_to_point', 'point_to_plane'; got 'plane'"),
            (["register", T, S, "--out", out, "--options", objective_number], 2,
             "rigid.objective must be a name in quotes"),
            (["register", T, S, "--out", out, "--rigid.verbose=1"], 2, "verbose"),
            (["register", T, S, "--out", out, "--stage", "affine"], 2, "affine"),
            (["register", T, S, "--out", out, "--threads", "-1"], 2, "threads"),
            (["register", T, S, "--out", out, "--options", self.path("none.json")], 3, "none.json"),
            (["register", T, S, "--out", out, "--options", bad_json], 2, "not valid JSON"),
            (["register", T, S, "--out", out, "--options", unknown_key], 2, "rigid.iteration'"),
            (["register", T, S, "--out", out, "--options", bad_stage], 2, "affine"),
            (["register", T, S, "--out", out, "--carry", self.path("none.off")], 3, "carried points"),
            (["register", T, S, "--out", out, "--carry", garbage], 3, "garbage.ply"),
            (["register", T, S, "--out", out, "--carry", empty], 3, "empty.off"),
            (["register", T, S, "--out", out, "--carry", nan_points], 3,
             "vertex 2 of 2 at byte 127: property 'x' of vertex 2 is not finite."),
            (["register", T, S], 2, "--out"),
            (["register", T, S, "--out", os.path.join(blocker, "sub")], 4, "blocker"),
            (["register", T, S, "--out", blocker], 4, "not a folder"),
            (["batch", "--template", T, "--manifest", self.path("none.tsv"), "--out", out], 3, "none.tsv"),
            (["batch", "--template", quad, "--manifest", os.path.join(SCANS, "manifest.tsv"), "--out", out],
             3, "quad.off"),
            (["batch", "--template", T, "--manifest", os.path.join(SCANS, "manifest.tsv"), "--out", out,
              "--chunk", "2"], 2, "--index"),
            (["batch", "--template", T, "--manifest", os.path.join(SCANS, "manifest.tsv"), "--out", out,
              "--index", "-1"], 2, "--index"),
            (["batch", "--template", T, "--manifest", os.path.join(SCANS, "manifest.tsv"), "--out", blocker],
             4, "blocker"),
            (["frobnicate"], 2, "subcommand"),
        ]
        if os.geteuid() != 0:  # root reads files whatever their mode
            unreadable = self.write("unreadable.ply", "ply\n")
            os.chmod(unreadable, 0)
            cases.append((["register", T, unreadable, "--out", out], 3, "Permission denied"))
            locked = self.path("locked")
            os.mkdir(locked, 0o500)
            cases.append((["register", T, S, "--out", os.path.join(locked, "x")], 4, "locked"))
        for arguments, status, words in cases:
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(status, result.returncode, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertEqual("", result.stdout)
                self.assertFalse(os.path.exists(os.path.join(out, "stats.json")))

    def test_bad_manifest_lines_are_refused_naming_the_line(self):
        good = f"ok\t{scan(0)}\n"
        cases = [
            ("no tab here\n", "line 2", "expected 'id<TAB>path'"),
            ("a\tb\tc\td\n", "line 2", "expected 'id<TAB>path' or 'id<TAB>path<TAB>landmarks'"),
            (f"../up\t{scan(1)}\n", "line 2", "starts with '.'"),
            (f".hidden\t{scan(1)}\n", "line 2", "starts with '.'"),
            (f"a/b\t{scan(1)}\n", "line 2", "path separator"),
            (f"a\\b\t{scan(1)}\n", "line 2", "path separator"),
            (f"bell\x07\t{scan(1)}\n", "line 2", "control character"),
            (f"\t{scan(1)}\n", "line 2", "empty"),
            ("id\t\n", "line 2", "path is empty"),
            (f"ok\t{scan(1)}\n", "line 2", "already given on line 1"),
        ]
        out = self.path("out")
        for line, where, words in cases:
            with self.subTest(line=line):
                manifest = self.write("manifest.tsv", good + line)
                result = run("batch", "--template", template(), "--manifest", manifest, "--out", out)
                self.assertEqual(3, result.returncode, result.stderr)
                self.assertIn(where, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertFalse(os.path.exists(out))


class Batch(Folder):
    def manifest(self):
        return os.path.join(SCANS, "manifest.tsv")

    def test_slices_pick_their_lines_and_a_slice_past_the_end_does_nothing(self):
        out = self.path("out")
        cases = [(["--index", "0", "--chunk", "4"], ["scan_0", "scan_1", "scan_2", "scan_3"]),
                 (["--index", "1", "--chunk", "4"], ["scan_4", "scan_5"]),
                 (["--index", "3"], ["scan_3"]),
                 (["--index", "9", "--chunk", "4"], [])]
        for arguments, ids in cases:
            with self.subTest(arguments=arguments):
                out = self.path("out" + "_".join(arguments))
                result = run("batch", "--template", template(), "--manifest", self.manifest(), "--out", out,
                             *arguments, *FAST)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual(ids, sorted(os.listdir(out)))
        self.assertEqual("2\n", run("count", "--manifest", self.manifest(), "--chunk", "4").stdout)
        self.assertEqual("6\n", run("count", "--manifest", self.manifest()).stdout)

    def test_failed_scans_leave_error_files_and_the_rest_is_done(self):
        quad = self.write("quad.off", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n")
        comments = "# a comment\n\n   \n"
        manifest = self.write("manifest.tsv", comments + f"a\t{scan(0)}\nb\tmissing.ply\nc\t{scan(1)}\n"
                              f"d\t{quad}\n")
        out = self.path("out")
        result = run("batch", "--template", template(), "--manifest", manifest, "--out", out, "--jobs", "2",
                     *FAST)
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertIn("4 scans: 2 registered, 0 up to date, 2 failed", result.stderr)
        for done in ["a", "c"]:
            self.assert_complete(os.path.join(out, done), ply_vertex_count(template()))
        for failed, words in [("b", "missing.ply"), ("d", "quad.off")]:
            with open(os.path.join(out, failed, "error.txt")) as stream:
                text = stream.read()
            self.assertIn("exit status 3 (input error)", text)
            self.assertIn(words, text)
            self.assertFalse(os.path.exists(os.path.join(out, failed, "stats.json")))
        # One input mended: the rerun registers it, skips what is done, and its error goes.
        os.symlink(scan(2), self.path("missing.ply"))
        result = run("batch", "--template", template(), "--manifest", manifest, "--out", out, "-j", "2", *FAST)
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertIn("4 scans: 1 registered, 2 up to date, 1 failed", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, "b", "error.txt")))
        self.assertTrue(os.path.exists(os.path.join(out, "d", "error.txt")))

    def test_parallel_scans_match_sequential_ones_bit_for_bit(self):
        outputs = {}
        for jobs in ["1", "3"]:
            out = self.path("jobs" + jobs)
            result = run("batch", "--template", template(), "--manifest", self.manifest(), "--out", out,
                         "--jobs", jobs, *FAST)
            self.assertEqual(0, result.returncode, result.stderr)
            outputs[jobs] = {}
            for i in scan_folders(out):
                with open(os.path.join(out, i, "registered.ply"), "rb") as stream:
                    outputs[jobs][i] = stream.read()
        self.assertEqual(6, len(outputs["1"]))
        self.assertEqual(outputs["1"], outputs["3"])

    def test_killed_batch_finishes_on_rerun_without_truncated_outputs(self):
        out = self.path("out")
        # Long enough per scan that the kill lands mid-registration.
        slow = ["--nonrigid.iterations=400", "--nonrigid.viscous_start=200", "--nonrigid.elastic_start=200"]
        arguments = [MESHREG, "batch", "--template", template(), "--manifest", self.manifest(), "--out", out,
                     "--jobs", "2", *slow]
        batch = subprocess.Popen(arguments + ["-q"])
        deadline = time.time() + 120
        def complete():
            return [i for i in (os.listdir(out) if os.path.isdir(out) else [])
                    if os.path.exists(os.path.join(out, i, "stats.json"))]
        while len(complete()) < 1 and time.time() < deadline and batch.poll() is None:
            time.sleep(0.02)
        batch.send_signal(signal.SIGKILL)
        batch.wait()
        time.sleep(0.5)  # the scans' processes die with the batch
        done_before = complete()
        self.assertLess(len(done_before), 6, "the batch ended before it could be killed")
        for folder in scan_folders(out):
            # A folder without stats.json may hold finished files or temporaries, never a
            # stats.json beside truncated outputs.
            if folder in done_before:
                self.assert_complete(os.path.join(out, folder), ply_vertex_count(template()))
        result = subprocess.run(arguments, capture_output=True, text=True)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIn(f"{len(done_before)} up to date", result.stdout)
        result = subprocess.run(arguments, capture_output=True, text=True)
        self.assertIn(f"6 scans: 0 registered, 6 up to date", result.stdout)
        for folder in scan_folders(out):
            self.assert_complete(os.path.join(out, folder), ply_vertex_count(template()))


if __name__ == "__main__":
    MESHREG, SCANS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
