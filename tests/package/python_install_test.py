"""The ways a user installs meshreg outside the build tree, each tried in a fresh place:

  pip    `pip install --no-build-isolation --no-index .` into a fresh venv
  wheel  `make wheel`, then the wheel installed into another fresh venv
  make   `make install PREFIX=<folder>`: the command-line tool, the Octave functions and the
         Python module under that prefix
  sdist  the source archive the build backend makes, unpacked and installed into a fresh venv

Each then imports meshreg from a folder outside the checkout and registers a moved copy of the
demo head back onto it (the command line and Octave likewise for `make install`).

Usage: python3 python_install_test.py SOURCE BUILD WORK   (run by the interpreter that has NumPy)
"""

import os
import shutil
import subprocess
import sys
import tarfile
import textwrap
from pathlib import Path

SOURCE, BUILD, WORK = (Path(argument).resolve() for argument in sys.argv[1:4])

# The registration a user would try first; it must find the known rotation and offset again.
REGISTER = textwrap.dedent(
    """
    import sys, numpy as np, meshreg
    assert meshreg.__file__.startswith(sys.argv[2]), meshreg.__file__
    vertices, faces, _ = meshreg.mesh_read(sys.argv[1])
    c, s = np.cos(0.2), np.sin(0.2)
    moved = vertices @ np.array([[c, s, 0], [-s, c, 0], [0, 0, 1]], np.float32) + [3, -2, 1]
    result = meshreg.register_rigid(moved, faces, vertices, faces, iterations=30)
    error = np.abs(result.vertices - vertices).max() / np.ptp(vertices, axis=0).max()
    assert error < 1e-3, error
    print("registered:", result.stop_reason)
    """)


def run(command, **keywords):
    print("+", " ".join(str(part) for part in command), flush=True)
    return subprocess.run([str(part) for part in command], check=True, **keywords)


def fresh_venv(name):
    folder = WORK / name
    run([sys.executable, "-m", "venv", "--system-site-packages", folder])
    return folder, folder / "bin" / "python"


def register_with(python, package_root, environment=None):
    # From a folder of its own: the checkout's bindings/python/meshreg must not be what is imported.
    elsewhere = WORK / "elsewhere"
    elsewhere.mkdir(exist_ok=True)
    output = run([python, "-c", REGISTER, SOURCE / "data" / "head.off", package_root],
                 cwd=elsewhere, env=environment, capture_output=True, text=True).stdout
    assert "registered:" in output, output


def pip_install():
    venv, python = fresh_venv("venv-pip")
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", SOURCE],
        cwd=WORK)
    register_with(python, str(venv))


def wheel_install():
    dist = WORK / "dist-build"
    run(["make", "-C", SOURCE, "wheel", f"BUILD={dist}", f"PYTHON={sys.executable}"])
    wheels = sorted((dist / "dist").glob("meshreg-*.whl"))
    assert len(wheels) == 1, wheels
    venv, python = fresh_venv("venv-wheel")
    run([python, "-m", "pip", "install", "--no-index", "--no-deps", wheels[0]], cwd=WORK)
    register_with(python, str(venv))


def make_install():
    prefix = WORK / "prefix"
    # The build tree is already built by the test run: only the installation is remade.
    run(["make", "-C", SOURCE, "-o", "build", "-o", "setup", "install", f"BUILD={BUILD}",
         f"PREFIX={prefix}", f"PYTHON={sys.executable}"])
    tool = prefix / "bin" / "meshreg"
    version = run([tool, "--version"], capture_output=True, text=True).stdout.strip()
    assert version == (SOURCE / "VERSION").read_text().split()[0], version
    elsewhere = WORK / "elsewhere"
    elsewhere.mkdir(exist_ok=True)
    line = run([tool, "register", SOURCE / "data" / "head.off", SOURCE / "data" / "head-scan.ply",
                "--out", "result", "--quiet"], cwd=elsewhere, capture_output=True, text=True)
    assert (elsewhere / "result" / "stats.json").is_file(), line.stderr
    sites = list(prefix.glob("lib/python3*/*-packages"))
    assert len(sites) == 1, sites
    environment = dict(os.environ, PYTHONPATH=str(sites[0]))
    register_with(sys.executable, str(sites[0]), environment)
    octave_folder = prefix / "share" / "meshreg" / "octave"
    if shutil.which("octave-cli"):
        script = (f"addpath('{octave_folder}'); assert(strncmp(which('pose_fit'), "
                  f"'{octave_folder}', {len(str(octave_folder))})); "
                  "[V, F] = mesh_read(meshreg_data('head.off')); assert(size(V, 2) == 3);")
        run(["octave-cli", "--no-gui", "--norc", "--no-history", "--quiet", "--eval", script],
            cwd=WORK / "elsewhere")


def sdist_install():
    sys.path.insert(0, str(SOURCE / "bindings" / "python" / "build_backend"))
    import meshreg_build

    name = meshreg_build.build_sdist(str(WORK))
    with tarfile.open(WORK / name) as archive:
        members = archive.getnames()
        archive.extractall(WORK / "unpacked")
    base = name[: -len(".tar.gz")]
    for needed in ["pyproject.toml", "VERSION", "PKG-INFO", "bindings/python/build_backend/meshreg_build.py",
                   "bindings/python/meshreg/__init__.pyi", "library/meshreg/engine/rigid/rigid_registration.cpp"]:
        assert f"{base}/{needed}" in members, needed
    assert not any(m.startswith(f"{base}/build") for m in members), "a build tree in the sdist"
    venv, python = fresh_venv("venv-sdist")
    # Another source tree needs a build tree of its own: the backend's default, inside it.
    environment = {k: v for k, v in os.environ.items() if k != "MESHREG_WHEEL_BUILD"}
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
         WORK / "unpacked" / base], cwd=WORK, env=environment)
    register_with(python, str(venv))


if __name__ == "__main__":
    shutil.rmtree(WORK, ignore_errors=True)
    WORK.mkdir(parents=True)
    steps = {"pip": pip_install, "wheel": wheel_install, "make": make_install,
             "sdist": sdist_install}
    for step in sys.argv[4:] or list(steps):
        steps[step]()
    print("ok")
