"""The Dask example registers a set of scans on a LocalCluster of worker processes and leaves the
command-line program's outputs per scan, the same as registering them one after another here."""

import importlib.util
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import meshreg
from conftest import SOURCE, same_bits

EXAMPLE = SOURCE / "bindings" / "python" / "examples" / "dask_register.py"
pytest.importorskip("dask.distributed")


def load_example():
    found = importlib.util.spec_from_file_location("dask_register", EXAMPLE)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def scans(tmp_path_factory, head, small_head):
    """A template (the head decimated) and three scans: the head moved by three similarities."""
    folder = tmp_path_factory.mktemp("scans")
    template = folder / "template.ply"
    meshreg.mesh_write(template, *small_head, encoding="binary")
    vertices, faces = head
    paths = []
    for i, (scale, angle) in enumerate([(1.0, 0.0), (1.1, 0.2), (0.9, -0.25)]):
        c, s = np.cos(angle), np.sin(angle)
        rotation = np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])
        moved = (scale * vertices @ rotation.T + [i, 2.0 * i, -i]).astype(np.float32)
        path = folder / f"scan{i}.off"
        meshreg.mesh_write(path, moved, faces)
        paths.append(path)
    return template, paths


def test_dask_example_writes_every_scan_like_a_sequential_run(tmp_path, scans):
    template, paths = scans
    out = tmp_path / "out"
    options = ["--set", "nonrigid.iterations=8"]
    completed = subprocess.run(
        [sys.executable, str(EXAMPLE), str(template), str(out), *map(str, paths),
         "--workers", "2", *options],
        capture_output=True, text=True, timeout=300, env=dict(os.environ))
    assert completed.returncode == 0, completed.stderr

    example = load_example()
    template_vertices, template_faces, _ = meshreg.mesh_read(template)
    for path in paths:
        folder = out / path.stem
        assert sorted(p.name for p in folder.iterdir()) == [
            "correspondences.tsv", "distances.txt", "registered.ply", "stats.json",
            "transformation.txt"]
        vertices, faces, normals = meshreg.mesh_read(folder / "registered.ply")
        assert np.array_equal(faces, template_faces) and normals.shape == vertices.shape
        transformation = np.loadtxt(folder / "transformation.txt")
        distances = np.loadtxt(folder / "distances.txt")
        assert transformation.shape == (4, 4) and distances.shape == (template_vertices.shape[0],)
        stats = json.loads((folder / "stats.json").read_text())
        assert stats["inputs"]["target"]["vertices"] == 1487
        steps = [r for r in stats["stages"]["nonrigid"]["iterations"] if not r["affine"]]
        assert 1 <= len(steps) <= 8  # after the affine rounds; may stop at a plateau
        assert stats["distance_to_target"]["mean"] == pytest.approx(distances.mean())

        # The same scan registered here, in this process, gives the same bits.
        again = tmp_path / "again" / path.stem
        example.register_scan(template, path, again, options={"nonrigid": {"iterations": 8}})
        assert same_bits(meshreg.mesh_read(again / "registered.ply")[0], vertices)
        assert (again / "transformation.txt").read_text() == (folder / "transformation.txt").read_text()
        for name in ("distances.txt", "correspondences.tsv"):
            assert (again / name).read_text() == (folder / name).read_text(), name
    # The scans were moved by known similarities; each registration brought the template close.
    assert all(json.loads((out / p.stem / "stats.json").read_text())["distance_to_target"]["mean"]
               < 0.5 for p in paths)


def test_a_failing_scan_is_reported_and_the_others_finish(tmp_path, scans):
    template, paths = scans
    broken = tmp_path / "broken.off"
    broken.write_text("OFF\n3 1 0\n0 0 0\n")
    out = tmp_path / "out"
    completed = subprocess.run(
        [sys.executable, str(EXAMPLE), str(template), str(out), str(paths[0]), str(broken),
         "--workers", "2", "--stage", "rigid"],
        capture_output=True, text=True, timeout=300)
    assert completed.returncode == 1
    assert "broken: FAILED: ValueError" in completed.stderr
    assert (out / paths[0].stem / "stats.json").exists()
    assert not (out / "broken" / "stats.json").exists()


@pytest.mark.parametrize("stage, flags, options", [
    ("both", ["--nonrigid.iterations=8"], {"nonrigid": {"iterations": 8}}),
    # The correspondences take the inlier weights of the last round that ran.
    ("rigid", [], {}),
    ("both", ["--nonrigid.iterations=0"], {"nonrigid": {"iterations": 0}}),
])
def test_outputs_match_the_command_line_program(tmp_path, scans, build_dir, stage, flags, options):
    """Where the command-line program is built, its files for a scan and the example's agree byte
    for byte (stats.json aside: it records timings)."""
    program = build_dir / "bin" / "meshreg"
    if not program.exists():
        pytest.skip("needs the command-line program in build/bin")
    template, paths = scans
    cli = tmp_path / "cli"
    completed = subprocess.run([str(program), "register", str(template), str(paths[1]), "--out",
                                str(cli), "--stage", stage, *flags],
                               capture_output=True, text=True, timeout=300)
    assert completed.returncode == 0, completed.stderr
    example = tmp_path / "example"
    load_example().register_scan(template, paths[1], example, stage=stage, options=options)
    for name in ("registered.ply", "transformation.txt", "distances.txt", "correspondences.tsv"):
        assert (cli / name).read_bytes() == (example / name).read_bytes(), name
