"""How many threads `meshreg` runs: `register` one with --threads 1 and no more than the CPUs its
affinity mask allows by default, from reading the meshes to writing the distances; `batch --jobs
N` no more in each job than its share of the CPUs.

Run by CTest: threads_test.py MESHREG SCANS (SCANS made by meshreg_make_scans).
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

MESHREG = None
SCANS = None


def thread_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def children(pid):
    """The processes whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stream:
                fields = stream.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def most_threads(command, of_children=False):
    """Runs `command` and returns (exit status, the most threads its process, or with
    `of_children` any one of its child processes, had at once, the number of samples taken).
    Worker threads, once started, live until their process ends, so a sample late in a run sees
    every one the run started."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    most, samples = 0, 0
    while process.poll() is None:
        pids = children(process.pid) if of_children else [process.pid]
        counts = [c for c in (thread_count(p) for p in pids) if c > 0]
        if counts:
            most, samples = max([most] + counts), samples + 1
        time.sleep(0.002)
    process.communicate()
    return process.returncode, most, samples


class ThreadCount(unittest.TestCase):
    def test_one_thread_when_asked_or_when_the_affinity_allows_one(self):
        cpu = sorted(os.sched_getaffinity(0))[-1]
        cases = {
            "--threads 1": ["--threads", "1"],
            "taskset, default count": [],
        }
        for name, flags in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                command = [MESHREG, "register", os.path.join(SCANS, "template.ply"),
                           os.path.join(SCANS, "scans", "scan_1.ply"), "--out", folder,
                           "--quiet", *flags]
                if not flags:
                    command = ["taskset", "-c", str(cpu)] + command
                status, most, samples = most_threads(command)
                self.assertEqual(0, status)
                self.assertGreater(samples, 0)
                self.assertEqual(1, most)

    def test_batch_jobs_split_the_cpus_between_them(self):
        cpus = sorted(os.sched_getaffinity(0))
        if len(cpus) < 4:
            self.skipTest("needs 4 CPUs")
        with tempfile.TemporaryDirectory() as folder:
            command = ["taskset", "-c", ",".join(map(str, cpus[-4:])), MESHREG, "batch",
                       "--template", os.path.join(SCANS, "template.ply"), "--manifest",
                       os.path.join(SCANS, "manifest.tsv"), "--out", folder, "--jobs", "2",
                       "--quiet"]
            status, most, samples = most_threads(command, of_children=True)
            self.assertEqual(0, status)
            self.assertGreater(samples, 0)
            self.assertLessEqual(most, 2)


if __name__ == "__main__":
    MESHREG, SCANS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
