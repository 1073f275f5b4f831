"""The HTML reports as a user sees them: written by meshreg (register --report, batch --report,
report DIR), opened from disk in Debian's headless Chromium. The pages must load without console
errors and without any request leaving the file, draw the 3-D view with the colour bar's colours,
and list, sort and filter every scan of a batch. Also what must hold without a browser: a report
never changes a registration's outputs or its exit status, and a stale page does not survive.

Run by CTest: report_test.py MESHREG SCANS (SCANS as made by meshreg_make_scans).
"""

import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from headless_chromium import Browser  # noqa: E402

MESHREG = None
SCANS = None
FAST = ["--rigid.iterations=5", "--nonrigid.iterations=5"]
LOW, HIGH = (49, 54, 149), (165, 0, 38)  # the ends of the distance colour map


def run(*arguments, cwd=None):
    return subprocess.run([MESHREG, *arguments], cwd=cwd, capture_output=True, text=True)


def near(colour, reference, tolerance=10):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, reference))


def region(shot, box):
    """The screenshot's pixels inside the page rectangle `box` (CSS pixels, device scale 1)."""
    width, height, rows = shot
    x0, y0 = max(0, int(box["left"])), max(0, int(box["top"]))
    x1, y1 = min(width, int(box["right"])), min(height, int(box["bottom"]))
    return [rows[y][x] for y in range(y0, y1) for x in range(x0, x1)]


def distances(folder):
    with open(os.path.join(folder, "distances.txt")) as stream:
        return [float(line) for line in stream if line.strip()]


class PageChecks:
    """What every page must do in the browser: load with no console error and ask for nothing
    beyond itself (data: and blob: URLs stay inside the page)."""

    def open_page(self, browser, page):
        browser.console()
        browser.requests(page)
        browser.open(page)
        browser.wait_for("window.reportDrawn")

    def assert_clean(self, browser, page):
        errors = [e for e in browser.console() if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        outside = [u for u in browser.requests(page)
                   if u != "file://" + os.path.abspath(page)
                   and not u.startswith(("data:", "blob:"))]
        self.assertEqual(outside, [])


class ScanReport(unittest.TestCase, PageChecks):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="meshreg-report-")
        template = os.path.join(SCANS, "template.ply")
        cls.scan = os.path.join(SCANS, "scans", "scan_0.ply")
        cls.folder = os.path.join(cls.work, "scan")
        result = run("register", "-q", "--report", *FAST, "--out", cls.folder, template, cls.scan)
        assert result.returncode == 0, result.stderr
        # The template onto itself, guided by four vertex landmarks where they already are.
        with open(template, "rb") as stream:
            header = stream.read(2048).split(b"end_header")[0].decode("ascii")
        assert "element vertex" in header
        cls.landmarks = os.path.join(cls.work, "landmarks.txt")
        result = run("register", "-q", "--out", os.path.join(cls.work, "probe"), "--stage=rigid",
                     "--rigid.iterations=1", template, template)
        assert result.returncode == 0, result.stderr
        registered = os.path.join(cls.work, "probe", "registered.ply")
        vertices = cls.read_vertices(registered)
        with open(cls.landmarks, "w") as stream:
            for v in (0, len(vertices) // 3, len(vertices) // 2, len(vertices) - 1):
                stream.write("%d %r %r %r\n" % (v, *vertices[v][:3]))
        cls.guided = os.path.join(cls.work, "guided")
        result = run("register", "-q", "--report", *FAST, "--landmarks", cls.landmarks, "--out",
                     cls.guided, template, template)
        assert result.returncode == 0, result.stderr
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    @staticmethod
    def read_vertices(path):
        with open(path, "rb") as stream:
            data = stream.read()
        header, body = data.split(b"end_header\n", 1)
        lines = header.decode("ascii").splitlines()
        count = int(next(l for l in lines if l.startswith("element vertex")).split()[2])
        columns = sum(1 for l in lines if l.startswith("property float"))
        return [struct.unpack_from("<%df" % columns, body, 4 * columns * i) for i in range(count)]

    def test_view_draws_template_in_both_colours_of_the_bar(self):
        page = os.path.join(self.folder, "report.html")
        self.open_page(self.browser, page)
        self.browser.run("document.getElementById('show-target').click();")  # template alone
        shot = self.browser.screenshot()
        view = region(shot, self.browser.run(
            "return document.querySelector('#view canvas').getBoundingClientRect().toJSON();"))
        drawn = [p for p in view if p != (255, 255, 255)]
        self.assertGreater(len(drawn), len(view) // 20, "the 3-D view is blank")
        bar = region(shot, self.browser.run(
            "return document.getElementById('bar-canvas').getBoundingClientRect().toJSON();"))
        for end in (LOW, HIGH):
            self.assertTrue(any(near(p, end) for p in bar), "colour bar lacks %s" % (end,))
        # The template itself shows low (bluish) and high (reddish) distances.
        self.assertTrue(any(b > r + 40 and b > g for r, g, b in drawn))
        self.assertTrue(any(r > b + 40 and r > g + 40 for r, g, b in drawn))
        # Showing the target changes the picture.
        self.browser.run("document.getElementById('show-target').click();")
        self.assertNotEqual(region(self.browser.screenshot(), self.browser.run(
            "return document.querySelector('#view canvas').getBoundingClientRect().toJSON();")), view)
        self.assert_clean(self.browser, page)

    def test_colour_scale_slider_recolours_view_and_bar(self):
        page = os.path.join(self.folder, "report.html")
        self.open_page(self.browser, page)
        self.browser.run("document.getElementById('show-target').click();")
        canvas = "return document.querySelector('#view canvas').getBoundingClientRect().toJSON();"
        reddish = lambda pixels: sum(1 for r, g, b in pixels if r > b + 40 and r > g + 40)
        before = reddish(region(self.browser.screenshot(), self.browser.run(canvas)))
        self.browser.run("const s = document.getElementById('scale'); s.value = 1000;"
                         "s.dispatchEvent(new Event('input'));")
        after = reddish(region(self.browser.screenshot(), self.browser.run(canvas)))
        self.assertLess(after, before)  # only the largest distance is at the top now
        top = self.browser.run("return document.getElementById('bar-labels').innerText;")
        largest = max(distances(self.folder))
        self.assertIn(float(top.split()[1]), [float("%.4g" % largest)])
        self.assert_clean(self.browser, page)

    def test_page_states_distances_stops_and_inputs(self):
        page = os.path.join(self.folder, "report.html")
        self.open_page(self.browser, page)
        text = self.browser.run("return document.body.innerText;")
        with open(os.path.join(self.folder, "stats.json")) as stream:
            stats = json.load(stream)
        for stage in ("rigid", "nonrigid"):
            self.assertIn("%s stage: %s" % (stage, stats["stages"][stage]["stop_reason"]), text)
        self.assertIn("% of the diagonal", text)
        self.assertIn(stats["inputs"]["target"]["sha256"], text)
        # Three plots (rms, inlier share, largest shift) per stage.
        self.assertEqual(self.browser.run("return document.querySelectorAll('#plots canvas').length;"), 6)
        data = self.browser.run(
            "return JSON.parse(document.getElementById('report-data').textContent).distance;")
        ordered = sorted(distances(self.folder))
        self.assertAlmostEqual(data["max"], ordered[-1], places=12)
        self.assertAlmostEqual(data["p95"], ordered[-(-95 * len(ordered) // 100) - 1], places=12)
        self.assert_clean(self.browser, page)

    def test_landmarks_are_shown_on_both_surfaces(self):
        page = os.path.join(self.guided, "report.html")
        self.open_page(self.browser, page)
        data = self.browser.run(
            "return JSON.parse(document.getElementById('report-data').textContent).landmarks;")
        self.assertEqual(len(data["template"]), 4)
        self.assertEqual(len(data["target"]), 4)
        self.assertFalse(self.browser.run("return document.getElementById('show-landmarks').disabled;"))
        self.assert_clean(self.browser, page)

    def test_failed_registration_gets_its_page_and_keeps_exit_status_6(self):
        work = tempfile.mkdtemp(dir=self.work)
        target = os.path.join(work, "single.off")
        with open(target, "w") as stream:
            stream.write("OFF\n3 1 0\n0 0 0\n10 0 0\n0 10 0\n3 0 1 2\n")
        folder = os.path.join(work, "out")
        result = run("register", "-q", "--report", *FAST, "--out", folder,
                     os.path.join(SCANS, "template.ply"), target)
        self.assertEqual(result.returncode, 6, result.stderr)
        with open(os.path.join(folder, "stats.json")) as stream:
            stages = json.load(stream)["stages"]
        failed = [name for name, stage in stages.items() if stage["stop_reason"] == "failed"]
        self.assertTrue(failed)
        page = os.path.join(folder, "report.html")
        self.open_page(self.browser, page)
        alerts = self.browser.run(
            "return [...document.querySelectorAll('#alerts .alert-failed')].map(a => a.textContent);")
        self.assertIn("%s stage: failed" % failed[0], " ".join(alerts))
        self.assert_clean(self.browser, page)

    def test_target_changed_since_registration_is_left_out_with_a_note(self):
        work = tempfile.mkdtemp(dir=self.work)
        target = os.path.join(work, "target.ply")
        shutil.copy(self.scan, target)
        folder = os.path.join(work, "out")
        template = os.path.join(SCANS, "template.ply")
        self.assertEqual(run("register", "-q", *FAST, "--out", folder, template, target).returncode, 0)
        with open(target, "ab") as stream:
            stream.write(b"\n")
        result = run("report", folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        page = os.path.join(folder, "report.html")
        self.open_page(self.browser, page)
        self.assertIn("has changed since the registration",
                      self.browser.run("return document.getElementById('alerts').innerText;"))
        self.assertTrue(self.browser.run("return document.getElementById('show-target').disabled;"))
        self.assert_clean(self.browser, page)


def grid_off(path, side, bend):
    """A square grid of side x side vertices (z = bend * x^2), two triangles per cell."""
    with open(path, "w") as stream:
        stream.write("OFF\n%d %d 0\n" % (side * side, 2 * (side - 1) ** 2))
        for i in range(side):
            for j in range(side):
                x, y = i / (side - 1), j / (side - 1)
                stream.write("%.6f %.6f %.6f\n" % (x, y, bend * x * x))
        for i in range(side - 1):
            for j in range(side - 1):
                a = i * side + j
                stream.write("3 %d %d %d\n3 %d %d %d\n" % (a, a + side, a + 1, a + 1, a + side,
                                                            a + side + 1))


class LargeScanReport(unittest.TestCase):
    def test_surfaces_above_the_limit_are_decimated_for_display_only(self):
        work = tempfile.mkdtemp(prefix="meshreg-report-large-")
        try:
            template, target = os.path.join(work, "template.off"), os.path.join(work, "target.off")
            grid_off(template, 320, 0.0)  # 102,400 vertices, above the 100,000 shown
            grid_off(target, 100, 0.05)
            folder = os.path.join(work, "out")
            result = run("register", "-q", "--report", "--stage=rigid", "--rigid.iterations=1",
                         "--out", folder, template, target)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(folder, "report.html")) as stream:
                html = stream.read()
            data = json.loads(html.split('id="report-data">')[1].split("</script>")[0])
            shown = data["template"]
            self.assertEqual((shown["vertices"], shown["source_vertices"]), (100000, 320 * 320))
            self.assertEqual(data["target"]["vertices"], 100 * 100)  # below the limit: whole
            # Every vertex shown keeps its own distance; the summary is of every vertex.
            raw = base64.b64decode(shown["distances"])
            values = struct.unpack("<%df" % (len(raw) // 4), raw)
            self.assertEqual(len(values), 100000)
            self.assertTrue(all(v == v for v in values), "a NaN distance")
            self.assertAlmostEqual(data["distance"]["max"], max(distances(folder)), places=12)
        finally:
            shutil.rmtree(work, ignore_errors=True)


class BatchReport(unittest.TestCase, PageChecks):
    """Six scans and one that fails (not a mesh)."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="meshreg-batch-report-")
        broken = os.path.join(cls.work, "broken.ply")
        with open(broken, "w") as stream:
            stream.write("not a mesh\n")
        cls.manifest = os.path.join(cls.work, "manifest.tsv")
        with open(os.path.join(SCANS, "manifest.tsv")) as stream:
            lines = [l.rstrip("\n") for l in stream if l.strip() and not l.startswith("#")]
        lines = [l.split("\t")[0] + "\t" + os.path.join(SCANS, l.split("\t")[1]) for l in lines]
        lines += ["broken\t" + broken]
        with open(cls.manifest, "w") as stream:
            stream.write("\n".join(lines) + "\n")
        cls.ids = [l.split("\t")[0] for l in lines]
        cls.root = os.path.join(cls.work, "out")
        template = os.path.join(SCANS, "template.ply")
        cls.result = run("batch", "--report", "-j", "4", *FAST, "--template", template,
                         "--manifest", cls.manifest, "--out", cls.root)
        cls.page = os.path.join(cls.root, "report.html")
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def cells(self, column):
        return self.browser.run(
            "return [...document.querySelectorAll('#scans tbody tr')]"
            ".filter(r => r.style.display !== 'none').map(r => r.cells[%d].textContent);" % column)

    def test_batch_status_is_kept_and_every_page_written(self):
        self.assertEqual(self.result.returncode, 1, self.result.stderr)  # one scan failed
        self.assertTrue(os.path.isfile(self.page))
        for scan in self.ids[:-1]:
            self.assertTrue(os.path.isfile(os.path.join(self.root, scan, "report.html")))

    def test_table_lists_every_scan_failed_first_and_sorts(self):
        self.open_page(self.browser, self.page)
        ids = self.cells(0)
        self.assertEqual(sorted(ids), sorted(self.ids))
        self.assertEqual(ids[0], "broken")
        self.assertEqual(self.cells(1)[0], "failed")
        headers = self.browser.run(
            "return [...document.querySelectorAll('#scans th')].map(h => h.textContent);")
        mean = headers.index("distance mean")
        self.browser.run("document.querySelectorAll('#scans th')[%d].click();" % mean)
        values = [float(v) for v in self.cells(mean) if v != "n/a"]
        self.assertEqual(len(values), len(self.ids) - 1)
        self.assertEqual(values, sorted(values))
        self.assertEqual(self.cells(mean)[-1], "n/a")  # no value sorts last
        self.browser.run("document.querySelectorAll('#scans th')[%d].click();" % mean)
        values = [float(v) for v in self.cells(mean) if v != "n/a"]
        self.assertEqual(values, sorted(values, reverse=True))
        self.assert_clean(self.browser, self.page)

    def test_filter_and_state_select_hide_rows(self):
        self.open_page(self.browser, self.page)
        self.browser.run("const f = document.getElementById('filter'); f.value = 'SCAN_1';"
                         "f.dispatchEvent(new Event('input'));")
        self.assertEqual(self.cells(0), ["scan_1"])
        self.browser.run("const f = document.getElementById('filter'); f.value = '';"
                         "f.dispatchEvent(new Event('input'));"
                         "const s = document.getElementById('state'); s.value = 'failed';"
                         "s.dispatchEvent(new Event('change'));")
        self.assertEqual(self.cells(0), ["broken"])
        self.assert_clean(self.browser, self.page)

    def test_links_thumbnails_and_distributions(self):
        self.open_page(self.browser, self.page)
        links = self.browser.run(
            "return [...document.querySelectorAll('#scans tbody a')].map(a => a.href);")
        self.assertEqual(len(links), len(self.ids))
        for link in links:
            self.assertTrue(link.startswith("file://"))
            self.assertTrue(os.path.isfile(link[len("file://"):]), link)
        self.assertIn(os.path.join(self.root, "broken", "error.txt"),
                      [l[len("file://"):] for l in links])
        shot = self.browser.screenshot()
        boxes = self.browser.run(
            "return [...document.querySelectorAll('#scans canvas')].map(c => c.getBoundingClientRect().toJSON());")
        self.assertEqual(len(boxes), len(self.ids) - 1)
        visible = [b for b in boxes if b["bottom"] <= shot[1]]
        self.assertTrue(visible)
        for box in visible:
            self.assertTrue(any(p != (255, 255, 255) for p in region(shot, box)), "blank thumbnail")
        self.assertEqual(self.browser.run("return document.querySelectorAll('#plots canvas').length;"), 2)
        self.assert_clean(self.browser, self.page)

    def test_report_command_rebuilds_pages_of_a_root(self):
        root = os.path.join(tempfile.mkdtemp(dir=self.work), "copy")
        shutil.copytree(self.root, root)
        os.remove(os.path.join(root, "report.html"))
        os.remove(os.path.join(root, "scan_0", "report.html"))
        result = run("report", "-q", root)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(root, "report.html")))
        self.assertTrue(os.path.isfile(os.path.join(root, "scan_0", "report.html")))

    def test_hostile_names_stay_text(self):
        # A folder name with markup, and a target path (shown with the inputs) that would end
        # the page's data script early: both must show as the text they are.
        root = tempfile.mkdtemp(dir=self.work)
        name = "x<!--<script><img src=x onerror=alert(1)>"
        target = os.path.join(root, "t<", "script><img src=x onerror=alert(2)>.ply")
        os.makedirs(os.path.dirname(target))
        shutil.copy(os.path.join(SCANS, "scans", "scan_0.ply"), target)
        result = run("register", "-q", *FAST, "--out", os.path.join(root, name),
                     os.path.join(SCANS, "template.ply"), target)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("</script>", target)
        result = run("report", "-q", root)
        self.assertEqual(result.returncode, 0, result.stderr)
        for page, shown in ((os.path.join(root, "report.html"), name),
                            (os.path.join(root, name, "report.html"), target)):
            self.open_page(self.browser, page)
            self.assertIn(shown, self.browser.run("return document.body.innerText;"))
            self.assertEqual(self.browser.run("return document.querySelectorAll('img').length;"), 0)
            self.assert_clean(self.browser, page)


class DocumentedCommands(unittest.TestCase):
    def test_commands_of_the_reports_page_run_as_written(self):
        work = tempfile.mkdtemp(prefix="meshreg-report-docs-")
        try:
            shutil.copy(os.path.join(SCANS, "template.ply"), os.path.join(work, "template.ply"))
            shutil.copy(os.path.join(SCANS, "scans", "scan_0.ply"), os.path.join(work, "scan.ply"))
            with open(os.path.join(work, "manifest.tsv"), "w") as stream:
                stream.write("a\tscan.ply\n")
            commands = [
                "register template.ply scan.ply --out out/scan --report",
                "batch --template template.ply --manifest manifest.tsv --out out --report",
                "report out/scan",
                "report out",
            ]
            for command in commands:
                result = run(*command.split(), cwd=work)
                self.assertEqual(result.returncode, 0, command + ": " + result.stderr)
            for page in ("out/scan/report.html", "out/a/report.html", "out/report.html"):
                self.assertTrue(os.path.isfile(os.path.join(work, page)), page)
        finally:
            shutil.rmtree(work, ignore_errors=True)


class ReportNeverHarmsResults(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="meshreg-report-cli-")
        self.template = os.path.join(SCANS, "template.ply")
        self.scan = os.path.join(SCANS, "scans", "scan_1.ply")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_unwritable_page_is_a_warning_and_outputs_stand(self):
        folder = os.path.join(self.work, "out")
        # A folder where the page should go (not empty, so that it is not simply removed).
        os.makedirs(os.path.join(folder, "report.html", "inside"))
        result = run("register", *FAST, "--report", "--out", folder, self.template, self.scan)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("warning: the report was not written", result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(folder, "stats.json")))
        self.assertEqual(run("report", folder).returncode, 4)  # asked for alone: an error

    def test_up_to_date_rerun_adds_the_missing_page_and_changes_no_output(self):
        folder = os.path.join(self.work, "out")
        arguments = ["register", "-q", *FAST, "--out", folder, self.template, self.scan]
        self.assertEqual(run(*arguments).returncode, 0)
        outputs = sorted(os.listdir(folder))
        before = {n: open(os.path.join(folder, n), "rb").read() for n in outputs}
        result = run(*arguments, "--report")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(folder)), sorted(outputs + ["report.html"]))
        self.assertEqual({n: open(os.path.join(folder, n), "rb").read() for n in outputs}, before)

    def test_new_results_remove_an_old_page(self):
        folder = os.path.join(self.work, "out")
        self.assertEqual(run("register", "-q", *FAST, "--report", "--out", folder, self.template,
                             self.scan).returncode, 0)
        self.assertTrue(os.path.isfile(os.path.join(folder, "report.html")))
        self.assertEqual(run("register", "-q", *FAST, "--force", "--out", folder, self.template,
                             self.scan).returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(folder, "report.html")))

    def test_report_refuses_what_has_no_results(self):
        failed = os.path.join(self.work, "failed")
        os.makedirs(failed)
        with open(os.path.join(failed, "error.txt"), "w") as stream:
            stream.write("Scan 'x' failed.\n")
        empty = os.path.join(self.work, "empty")
        os.makedirs(empty)
        for folder, words in ((failed, "failed"), (empty, "neither"),
                              (os.path.join(self.work, "none"), "not a folder")):
            result = run("report", folder)
            self.assertEqual(result.returncode, 3, folder)
            self.assertIn(words, result.stderr)
            self.assertFalse(os.path.exists(os.path.join(folder, "report.html")))


if __name__ == "__main__":
    MESHREG, SCANS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
