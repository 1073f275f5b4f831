"""The build backend of `pip install .` and `make wheel`: CMake builds the extension module, this
file packs it into a wheel.

It needs nothing beyond the standard library, so it works without a package index
(`pip install --no-build-isolation --no-index .`) and with any CPython 3.9+ that has its headers.
The build tree is kept (MESHREG_WHEEL_BUILD, default build-wheel/<python tag> in the checkout), so
a second install rebuilds only what changed; CMAKE_BUILD_PARALLEL_LEVEL and
CMAKE_CXX_COMPILER_LAUNCHER (ccache) are honoured as CMake honours them.
"""

import base64
import hashlib
import io
import os
import re
import subprocess
import sys
import sysconfig
import tarfile
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[3]
NAME = "meshreg"
SUMMARY = "Surface registration of triangle meshes (rigid and non-rigid) on NumPy arrays"


def _version():
    text = (SOURCE / "VERSION").read_text().splitlines()[0].strip()
    if not re.fullmatch(r"\d+\.\d+\.\d+", text):
        raise RuntimeError("VERSION must hold major.minor.patch on its first line")
    return text


def _tag():
    """The wheel tag of the running interpreter: an extension module fits only its own ABI."""
    if sys.implementation.name != "cpython":
        raise RuntimeError("meshreg's extension module is built for CPython only")
    python = "cp%d%d" % sys.version_info[:2]
    abi = python + ("d" if hasattr(sys, "gettotalrefcount") else "")
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return python, abi, platform


def _metadata():
    readme = (SOURCE / "README.md").read_text(encoding="utf-8")
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\nVersion: {_version()}\nSummary: {SUMMARY}\n"
        "License-File: LICENSE\nRequires-Python: >=3.9\nRequires-Dist: numpy\n"
        "Description-Content-Type: text/markdown\n\n" + readme
    )


def _build_tree():
    given = os.environ.get("MESHREG_WHEEL_BUILD")
    return Path(given) if given else SOURCE / "build-wheel" / "-".join(_tag())


def _run(command):
    print("meshreg build:", " ".join(str(part) for part in command), flush=True)
    subprocess.run([str(part) for part in command], check=True)


def _compile():
    """Configures and builds the extension alone (no MEX modules, tests or benchmarks); returns
    the folder holding the package."""
    build = _build_tree()
    _run(["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
          "-DBUILD_TESTING=OFF", "-DREGISTRATION_MEX_HOST=none", "-DREGISTRATION_BENCHMARKS=OFF",
          "-DREGISTRATION_SANITIZED_TESTS=OFF", "-DREGISTRATION_ROBUSTNESS_TESTS=OFF",
          "-DREGISTRATION_PYTHON=ON", f"-DPython_EXECUTABLE={sys.executable}"])
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(len(os.sched_getaffinity(0)))
    _run(["cmake", "--build", build, "--target", "meshreg_python", "--parallel", jobs])
    package = build / "python" / NAME
    if not any(package.glob("_meshreg*.so")):
        raise RuntimeError(f"CMake built no extension module in {package} (is pybind11 installed?)")
    return package


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def _write_wheel(wheel_directory, package):
    python, abi, platform = _tag()
    version = _version()
    dist_info = f"{NAME}-{version}.dist-info"
    wheel_name = f"{NAME}-{version}-{python}-{abi}-{platform}.whl"
    files = [(f"{NAME}/{path.name}", path.read_bytes())
             for path in sorted(package.iterdir()) if path.is_file()]
    files += [
        (f"{dist_info}/METADATA", _metadata().encode()),
        (f"{dist_info}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: {NAME}-build\n"
                                f"Root-Is-Purelib: false\nTag: {python}-{abi}-{platform}\n").encode()),
        (f"{dist_info}/LICENSE", (SOURCE / "LICENSE").read_bytes()),
    ]
    record = "".join(_record_line(name, data) for name, data in files) + f"{dist_info}/RECORD,,\n"
    files.append((f"{dist_info}/RECORD", record.encode()))
    # Written under a temporary name, then renamed: an interrupted build leaves no broken wheel.
    target = Path(wheel_directory) / wheel_name
    partial = target.with_name(wheel_name + ".partial")
    try:
        with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as wheel:
            for name, data in files:
                info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
                info.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                wheel.writestr(info, data)
        os.replace(partial, target)
    finally:
        if partial.exists():
            partial.unlink()
    return wheel_name


# PEP 517 hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    dist_info = Path(metadata_directory) / f"{NAME}-{_version()}.dist-info"
    dist_info.mkdir(parents=True, exist_ok=True)
    (dist_info / "METADATA").write_text(_metadata(), encoding="utf-8")
    return dist_info.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, _compile())


def _tracked_files():
    """The files of the checkout that git knows (every file outside build folders without git)."""
    try:
        listed = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z"], check=True,
                                capture_output=True).stdout.decode().split("\0")
        return [name for name in listed if name and (SOURCE / name).is_file()]
    except (OSError, subprocess.CalledProcessError):
        skip = re.compile(r"^(\.git|build[^/]*)(/|$)")
        return [str(path.relative_to(SOURCE)) for path in sorted(SOURCE.rglob("*"))
                if path.is_file() and not skip.match(str(path.relative_to(SOURCE)))]


def build_sdist(sdist_directory, config_settings=None):
    base = f"{NAME}-{_version()}"
    name = base + ".tar.gz"
    with tarfile.open(Path(sdist_directory) / name, "w:gz") as archive:
        for relative in _tracked_files():
            archive.add(SOURCE / relative, arcname=f"{base}/{relative}", recursive=False)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        archive.addfile(info, io.BytesIO(data))
    return name
