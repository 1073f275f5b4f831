"""meshreg.report: the page the meshreg program writes, asked for from Python."""

import json
import subprocess

import pytest

import meshreg


@pytest.fixture(scope="module")
def scan_folder(tmp_path_factory, build_dir, source_dir):
    # A name that starts with '-' must still be taken as the folder.
    folder = tmp_path_factory.mktemp("report") / "-scan"
    head = str(source_dir / "data" / "head.off")
    subprocess.run([str(build_dir / "bin" / "meshreg"), "register", "-q", "--stage=rigid",
                    "--rigid.iterations=2", "--out", str(folder), "--", head, head], check=True)
    return folder


def test_report_writes_the_page_of_a_scan_folder(scan_folder):
    page = meshreg.report(scan_folder)
    assert page == scan_folder / "report.html"
    html = page.read_text()
    data = html.split('<script type="application/json" id="report-data">')[1].split("</script>")[0]
    stats = json.loads(data)["stats"]
    assert stats == json.loads((scan_folder / "stats.json").read_text())


@pytest.mark.parametrize("make, error, words", [
    (lambda root: root / "none", FileNotFoundError, "no such folder"),
    (lambda root: root, RuntimeError, "holds neither a registered scan"),
])
def test_report_errors_carry_the_cause(tmp_path, make, error, words):
    with pytest.raises(error, match=words):
        meshreg.report(make(tmp_path))
    assert not (tmp_path / "report.html").exists()


def test_report_names_a_missing_program(scan_folder, tmp_path):
    with pytest.raises(FileNotFoundError):
        meshreg.report(scan_folder, program=tmp_path / "no-meshreg")
