"""How many threads `meshreg register` runs: one with --threads 1, and no more than the CPUs its
affinity mask allows by default, from reading the meshes to writing the distances.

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


def most_threads(command):
    """Runs `command` and returns (exit status, the most threads its process had at once, the
    number of samples taken). Worker threads, once started, live until the process ends, so a
    sample late in the run sees every one the run started."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    most, samples = 0, 0
    while process.poll() is None:
        try:
            count = len(os.listdir(f"/proc/{process.pid}/task"))
        except OSError:
            break
        most, samples = max(most, count), samples + 1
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


if __name__ == "__main__":
    MESHREG, SCANS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
