"""What `meshreg batch` says about its scans is what their folders hold: failed stages count as
failures, warnings are listed, summary.tsv has one row per scan, "up to date" is said only of
outputs their stats.json vouches for, and a folder is never written by two runs at once.

Run by CTest: batch_truth_test.py MESHREG SCANS (SCANS as made by meshreg_make_scans).
Environment: MESHREG_CONCURRENT_ROUNDS, rounds of two concurrent batches (default 50).
"""

import csv
import fcntl
import hashlib
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

MESHREG = None
SCANS = None
# Few rounds: the rigid stage stops at its cap and warns; the outputs are still complete.
CAPPED = ["--rigid.iterations=5", "--nonrigid.iterations=5"]
# The rigid stage converges: nothing to warn about.
CLEAN = ["--nonrigid.iterations=5"]
OTHER = ["--rigid.iterations=4", "--nonrigid.iterations=6"]
RESULTS = ["registered.ply", "transformation.txt", "distances.txt", "correspondences.tsv"]
TEMPORARY = re.compile(r"^\..*\.tmp-")
SINGLE_TRIANGLE = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"


def run(*arguments):
    return subprocess.run([MESHREG, *arguments], capture_output=True, text=True)


def template():
    return os.path.join(SCANS, "template.ply")


def scan(i):
    return os.path.join(SCANS, "scans", f"scan_{i}.ply")


def read(path, mode="r"):
    with open(path, mode) as stream:
        return stream.read()


def stats(folder):
    return json.loads(read(os.path.join(folder, "stats.json")))


def summary(root):
    with open(os.path.join(root, "summary.tsv"), newline="") as stream:
        return list(csv.DictReader(stream, delimiter="\t", quoting=csv.QUOTE_NONE))


def scan_lines(output):
    """{id: state} from a batch's per-scan lines "[k/n] id: state (s)"."""
    return {m.group(1): m.group(2) for m in re.finditer(r"^\[\d+/\d+\] (\S+): (.*) \([\d.]+ s\)$",
                                                       output, re.M)}


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder_object = tempfile.TemporaryDirectory()
        self.folder = self.folder_object.name

    def tearDown(self):
        self.folder_object.cleanup()

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def write(self, name, text):
        with open(self.path(name), "w") as stream:
            stream.write(text)
        return self.path(name)

    def batch(self, manifest, out, *options):
        return run("batch", "--template", template(), "--manifest", manifest, "--out", out, *options)

    def mixed_manifest(self):
        """good (capped, so it warns), a single-triangle target whose stages fail, a missing file."""
        triangle = self.write("triangle.off", SINGLE_TRIANGLE)
        return self.write("mixed.tsv", f"good\t{scan(0)}\nflat\t{triangle}\nlost\tmissing.ply\n")


class Verdicts(Folder):
    def test_failed_stages_count_as_failures_and_warnings_are_named(self):
        manifest = self.mixed_manifest()
        out = self.path("out")
        cases = [("first run", [], "2 failed"), ("rerun, quiet", ["--quiet"], "2 failed"),
                 ("rerun, forced", ["--force", "-j", "2"], "2 failed")]
        for name, options, count in cases:
            with self.subTest(name):
                result = self.batch(manifest, out, *CAPPED, *options)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertIn(f"3 scans: ", result.stderr)
                self.assertIn(count, result.stderr)
                # The ids are named even when --quiet leaves out every line per scan.
                self.assertIn("meshreg batch: failed: flat, lost\n", result.stderr)
                if "--quiet" in options:
                    self.assertEqual("", result.stdout)
                else:
                    lines = scan_lines(result.stdout)
                    self.assertTrue(lines["good"].startswith(("registered, with warnings: rigid: reached "
                                                              "the iteration cap", "up to date, with warnings")),
                                    lines["good"])
                    self.assertTrue(lines["flat"].startswith("FAILED: the rigid stage failed"), lines["flat"])
                    self.assertIn("finished with warnings: good\n", result.stdout)
                # The flat scan keeps its record beside the error that says which stage failed.
                self.assertEqual("failed", stats(os.path.join(out, "flat"))["stages"]["rigid"]["stop_reason"])
                self.assertIn("the rigid stage failed", read(os.path.join(out, "flat", "error.txt")))
                rows = {row["id"]: row for row in summary(out)}
                self.assertEqual(["good", "flat", "lost"], [row["id"] for row in summary(out)])
                self.assertEqual({"good": "warned", "flat": "failed", "lost": "failed"},
                                 {i: row["status"] for i, row in rows.items()})
                self.assertIn("rigid=failed", rows["flat"]["stop_reasons"])
                self.assertIn("input error", rows["lost"]["problem"])
                self.assertEqual("", rows["lost"]["distance_mean"])

    def test_clean_scans_are_registered_without_warnings(self):
        manifest = self.write("two.tsv", f"a\t{scan(1)}\nb\t{scan(2)}\n")
        out = self.path("out")
        result = self.batch(manifest, out, *CLEAN, "-j", "2")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual({"a": "registered", "b": "registered"}, scan_lines(result.stdout))
        self.assertNotIn("warnings", result.stdout)
        self.assertEqual(["registered", "registered"], [row["status"] for row in summary(out)])

    def test_records_are_judged_by_what_they_say_not_by_who_wrote_them(self):
        # A record edited to say what an older or another program's run says: the rerun finds the
        # outputs up to date, and still reports what the record holds.
        manifest = self.write("one.tsv", f"a\t{scan(1)}\n")
        out = self.path("out")
        self.assertEqual(0, self.batch(manifest, out, *CLEAN).returncode)
        original = read(os.path.join(out, "a", "stats.json"))
        cases = [
            ("stage failed", lambda s: s["stages"]["nonrigid"].update(stop_reason="failed"), 1, "failed",
             "the nonrigid stage failed"),
            ("stopped early", lambda s: s["stages"]["rigid"].update(stop_reason="stopped by caller"), 1,
             "failed", "ended with 'stopped by caller'"),
            ("no stages", lambda s: s.update(stages={}), 1, "failed", "records no stage"),
            ("non-finite distances", lambda s: s["distance_to_target"].update(mean=None), 1, "failed",
             "not finite"),
            ("low inlier share, unwarned", lambda s: s["stages"]["nonrigid"].update(inlier_share=0.2), 0,
             "warned", "inlier share 0.2 is below 0.5"),
            ("a warning", lambda s: s["stages"]["rigid"]["warnings"].append("ambiguous start"), 0, "warned",
             "rigid: ambiguous start"),
        ]
        for name, edit, status, verdict, words in cases:
            with self.subTest(name):
                record = json.loads(original)
                edit(record)
                with open(os.path.join(out, "a", "stats.json"), "w") as stream:
                    json.dump(record, stream)
                result = self.batch(manifest, out, *CLEAN)
                self.assertEqual(status, result.returncode, result.stderr)
                self.assertTrue(scan_lines(result.stdout)["a"].startswith(
                    "FAILED" if verdict == "failed" else "up to date, with warnings"), result.stdout)
                row = summary(out)[0]
                self.assertEqual(verdict, row["status"])
                self.assertIn(words, row["problem"] if verdict == "failed" else row["warnings"])
                # Put back for the next case: a failed scan's error.txt stays until a run redoes it.
                with open(os.path.join(out, "a", "stats.json"), "w") as stream:
                    stream.write(original)
                if os.path.exists(os.path.join(out, "a", "error.txt")):
                    os.remove(os.path.join(out, "a", "error.txt"))

    def test_a_failed_attempt_leaves_no_earlier_record_beside_its_error(self):
        plain = self.write("plain.tsv", f"a\t{scan(1)}\n")
        broken = self.write("broken.tsv", f"a\t{scan(1)}\tno-such-landmarks.txt\n")
        out = self.path("out")
        self.assertEqual(0, self.batch(plain, out, *CLEAN).returncode)
        result = self.batch(broken, out, *CLEAN)
        self.assertEqual(1, result.returncode, result.stderr)
        names = os.listdir(os.path.join(out, "a"))
        self.assertIn("error.txt", names)
        self.assertNotIn("stats.json", names)
        self.assertEqual("failed", summary(out)[0]["status"])
        # The earlier options again: registered anew, not "up to date", and the error goes.
        result = self.batch(plain, out, *CLEAN)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual("registered", scan_lines(result.stdout)["a"])
        self.assertNotIn("error.txt", os.listdir(os.path.join(out, "a")))

    def test_summary_rows_hold_the_recorded_numbers(self):
        manifest = self.write("two.tsv", f"a\t{scan(3)}\nb\t{scan(4)}\n")
        out = self.path("out")
        self.assertEqual(0, self.batch(manifest, out, *CAPPED, "-j", "2").returncode)
        self.assertEqual("id\tstatus\tstop_reasons\tinlier_shares\tdistance_mean\tdistance_p95\tseconds\t"
                         "warnings\tproblem", read(os.path.join(out, "summary.tsv")).splitlines()[0])
        for row in summary(out):
            with self.subTest(row["id"]):
                folder = os.path.join(out, row["id"])
                record = stats(folder)
                distances = sorted(float(x) for x in read(os.path.join(folder, "distances.txt")).split())
                # Nearest rank: the smallest distance that 95 % of the vertices do not exceed.
                p95 = distances[math.ceil(0.95 * len(distances)) - 1]
                self.assertEqual(p95, record["distance_to_target"]["p95"])
                self.assertEqual(p95, float(row["distance_p95"]))
                self.assertEqual(record["distance_to_target"]["mean"], float(row["distance_mean"]))
                self.assertEqual(record["timings"]["total"], float(row["seconds"]))
                self.assertEqual(f"rigid=iteration cap,nonrigid={record['stages']['nonrigid']['stop_reason']}",
                                 row["stop_reasons"])
                self.assertEqual(f"rigid={record['stages']['rigid']['inlier_share']!r},"
                                 f"nonrigid={record['stages']['nonrigid']['inlier_share']!r}",
                                 row["inlier_shares"])

    def test_meshreg_summary_writes_the_table_after_slices(self):
        manifest = self.mixed_manifest()
        out = self.path("out")
        for index in ["0", "1"]:
            self.batch(manifest, out, "--index", index, *CAPPED)
        # Slices leave the table to `meshreg summary`; the third scan has not run yet.
        self.assertFalse(os.path.exists(os.path.join(out, "summary.tsv")))
        result = run("summary", "--manifest", manifest, "--out", out)
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertIn("3 scans: 0 registered, 1 with warnings, 1 failed, 1 missing", result.stderr)
        self.assertIn("failed: flat\n", result.stderr)
        self.assertIn("missing: lost\n", result.stderr)
        self.assertEqual(["warned", "failed", "missing"], [row["status"] for row in summary(out)])
        good = self.write("good.tsv", f"good\t{scan(0)}\n")
        result = run("summary", "--manifest", good, "--out", out, "--quiet")
        self.assertEqual((0, "", ""), (result.returncode, result.stdout, result.stderr))


class UpToDate(Folder):
    def test_only_outputs_their_record_vouches_for_are_up_to_date(self):
        manifest = self.write("one.tsv", f"a\t{scan(1)}\n")
        out, other = self.path("out"), self.path("other")
        self.assertEqual(0, self.batch(manifest, out, *CAPPED).returncode)
        self.assertEqual(0, self.batch(manifest, other, *OTHER).returncode)
        folder = os.path.join(out, "a")
        kept = {name: read(os.path.join(folder, name), "rb") for name in RESULTS}

        def from_other_run(name):
            shutil.copyfile(os.path.join(other, "a", name), os.path.join(folder, name))

        def truncated(name):
            with open(os.path.join(folder, name), "r+b") as stream:
                stream.truncate(len(kept[name]) // 2)

        def unvouched(name):
            record = stats(folder)
            del record["output_sha256"]  # as a record written before outputs were hashed
            with open(os.path.join(folder, "stats.json"), "w") as stream:
                json.dump(record, stream)

        cases = [(change, name) for name in RESULTS for change in (from_other_run, truncated)]
        cases.append((unvouched, "registered.ply"))
        for change, name in cases:
            with self.subTest(change=change.__name__, file=name):
                change(name)
                result = self.batch(manifest, out, *CAPPED)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertTrue(scan_lines(result.stdout)["a"].startswith("registered"), result.stdout)
                self.assertEqual(kept, {n: read(os.path.join(folder, n), "rb") for n in RESULTS})
                hashes = stats(folder)["output_sha256"]
                self.assertEqual({n: hashlib.sha256(kept[n]).hexdigest() for n in RESULTS}, hashes)
        result = self.batch(manifest, out, *CAPPED)
        self.assertTrue(scan_lines(result.stdout)["a"].startswith("up to date"), result.stdout)


class Locks(Folder):
    def hold(self, folder):
        os.makedirs(folder, exist_ok=True)
        descriptor = os.open(os.path.join(folder, ".meshreg.lock"), os.O_RDWR | os.O_CREAT)
        fcntl.flock(descriptor, fcntl.LOCK_EX)
        self.addCleanup(os.close, descriptor)
        return descriptor

    def test_a_folder_another_run_holds_is_left_alone(self):
        manifest = self.write("two.tsv", f"a\t{scan(1)}\nb\t{scan(2)}\n")
        out = self.path("out")
        self.assertEqual(0, self.batch(manifest, out, *CAPPED).returncode)
        before = {n: read(os.path.join(out, "b", n), "rb") for n in os.listdir(os.path.join(out, "b"))}
        descriptor = self.hold(os.path.join(out, "b"))
        for quiet in [[], ["--quiet"]]:
            with self.subTest(quiet=quiet):
                result = self.batch(manifest, out, *OTHER, *quiet)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertRegex(result.stderr, "2 scans: (1 registered, 0|0 registered, 1) up to date, 0 failed, "
                                 "1 held by another run")
                self.assertIn("meshreg batch: held by another run: b\n", result.stderr)
                if not quiet:
                    self.assertTrue(scan_lines(result.stdout)["b"].startswith("HELD by another run"))
                after = {n: read(os.path.join(out, "b", n), "rb") for n in os.listdir(os.path.join(out, "b"))}
                self.assertEqual(before, after)
        result = run("register", template(), scan(2), "--out", os.path.join(out, "b"), *OTHER)
        self.assertEqual(4, result.returncode, result.stderr)
        self.assertIn("is being written by another meshreg run", result.stderr)
        self.assertIn(".meshreg.lock", result.stderr)
        fcntl.flock(descriptor, fcntl.LOCK_UN)
        result = self.batch(manifest, out, *OTHER)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertTrue(scan_lines(result.stdout)["b"].startswith("registered"), result.stdout)

    def test_a_lock_descriptor_must_hold_that_folders_lock(self):
        out = self.path("out")
        other = self.path("other")
        self.hold(other)
        unrelated = os.open(self.write("plain.txt", ""), os.O_RDONLY)
        self.addCleanup(os.close, unrelated)
        for descriptor in ["99", str(unrelated)]:
            with self.subTest(descriptor=descriptor):
                result = subprocess.run([MESHREG, "register", template(), scan(0), "--out", out,
                                         "--lock-fd", descriptor, *CAPPED],
                                        capture_output=True, text=True, pass_fds=[unrelated])
                self.assertEqual(2, result.returncode, result.stderr)
                self.assertIn("is not a locked descriptor", result.stderr)
                self.assertFalse(os.path.exists(os.path.join(out, "stats.json")))


class Concurrent(Folder):
    def reference(self, manifest, name, options):
        """Each scan's outputs as a batch alone writes them with `options`, and the options as its
        records give them."""
        out = self.path("reference-" + name)
        result = self.batch(manifest, out, *options, "-j", "3")
        self.assertEqual(0, result.returncode, result.stderr)
        ids = [i for i in os.listdir(out) if os.path.isdir(os.path.join(out, i))]
        outputs = {i: {n: read(os.path.join(out, i, n), "rb") for n in RESULTS} for i in ids}
        return outputs, stats(os.path.join(out, ids[0]))["options"]

    def run_pair(self, manifest, out, commands, round_number):
        """Starts two batches at once on `out`; checks what each said of itself and returns
        {name: {id: state}}."""
        ids = self.ids(manifest)
        batches = {name: subprocess.Popen([MESHREG, "batch", "--template", template(), "--manifest", manifest,
                                           "--out", out, "-j", str(2 + k), *options],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                   for k, (name, options) in enumerate(commands)}
        said = {}
        for name, batch in batches.items():
            stdout, stderr = batch.communicate()
            said[name] = scan_lines(stdout)
            held = [i for i, state in said[name].items() if state.startswith("HELD")]
            self.held += len(held)
            # Exit 0 exactly when the batch did every scan itself.
            self.assertEqual(1 if held else 0, batch.returncode, (round_number, name, stderr))
            self.assertEqual(sorted(ids), sorted(said[name]), (round_number, name, stdout))
            self.assertFalse([s for s in said[name].values() if s.startswith("FAILED")], stdout)
        for i in ids:
            names = os.listdir(os.path.join(out, i))
            self.assertEqual([], [n for n in names if TEMPORARY.match(n)], (round_number, i))
            self.assertNotIn("error.txt", names, (round_number, i))
        self.assertEqual(ids, [row["id"] for row in summary(out)])
        return said

    def ids(self, manifest):
        return [line.split("\t")[0] for line in read(manifest).splitlines() if line and line[0] != "#"]

    def outputs(self, folder):
        return {n: read(os.path.join(folder, n), "rb") for n in RESULTS}

    def test_two_batches_with_different_options_never_mix_a_folder(self):
        manifest = os.path.join(SCANS, "manifest.tsv")
        runs = {"capped": CAPPED, "other": OTHER}
        expected, options_of = {}, {}
        for name, options in runs.items():
            expected[name], options_of[name] = self.reference(manifest, name, options)
        out = self.path("out")
        rounds = int(os.environ.get("MESHREG_CONCURRENT_ROUNDS", "50"))
        self.held = 0
        for round_number in range(rounds):
            # Alternate who starts first and how many scans each runs at once.
            order = ["capped", "other"] if round_number % 2 == 0 else ["other", "capped"]
            said = self.run_pair(manifest, out, [(name, runs[name]) for name in order], round_number)
            for i in self.ids(manifest):
                folder = os.path.join(out, i)
                owner = [name for name, o in options_of.items() if o == stats(folder)["options"]]
                self.assertEqual(1, len(owner), (round_number, i))
                owner = owner[0]
                # Every output comes from the run its record names, byte for byte ...
                self.assertEqual(expected[owner][i], self.outputs(folder), (round_number, i, owner))
                # ... and that run said it did the scan (or found it done); the other may have been held.
                self.assertFalse(said[owner][i].startswith("HELD"), (round_number, i, said))
        print(f"{rounds} rounds, {self.held} scans held by the other batch", file=sys.stderr)

    def test_two_batches_with_equal_options_fail_nothing(self):
        # One forced, so that both write: neither may take the other's temporaries or files.
        manifest = os.path.join(SCANS, "manifest.tsv")
        expected, _ = self.reference(manifest, "capped", CAPPED)
        out = self.path("out")
        self.held = 0
        for round_number in range(max(1, int(os.environ.get("MESHREG_CONCURRENT_ROUNDS", "50")) // 5)):
            self.run_pair(manifest, out, [("forced", CAPPED + ["--force"]), ("plain", CAPPED)], round_number)
            for i in self.ids(manifest):
                self.assertEqual(expected[i], self.outputs(os.path.join(out, i)), (round_number, i))


if __name__ == "__main__":
    MESHREG, SCANS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
