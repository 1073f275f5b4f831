"""The Python functions give the same bits as the Octave modules on the same inputs.

Each case writes its inputs to raw column-major files, one Octave session reads them, calls the
modules in build/mex as an Octave user does and writes the results back; the results of the Python
call on the same arrays must match bit for bit.
"""

import subprocess

import numpy as np
import pytest

import meshreg
from conftest import BUILD, SOURCE, grid_sheet, octave_cli, same_bits, sphere_points

MEX_DIR = BUILD / "mex"
OCTAVE_CLASS = {np.dtype(np.float32): "single", np.dtype(np.int32): "int32",
                np.dtype(np.float64): "double", np.dtype(np.uint8): "uint8"}


def make_cases():
    rng = np.random.default_rng(15)
    cases = {}

    floating = sphere_points(rng, 500)
    angle = 0.4
    rotation = np.array([[np.cos(angle), -np.sin(angle), 0], [np.sin(angle), np.cos(angle), 0],
                         [0, 0, 1]])
    corresponding = floating.copy()
    corresponding[:, :3] = 1.7 * floating[:, :3] @ rotation.T + [1, -2, 3]
    corresponding[:, :3] += 0.01 * rng.standard_normal((500, 3)).astype(np.float32)
    weights = rng.uniform(0.2, 1, 500).astype(np.float32)
    for scaling in (True, False):
        cases[f"pose_fit scaling={scaling}"] = dict(
            inputs=dict(floating=floating, corresponding=corresponding, weights=weights),
            octave=f"moved = fresh(floating); T = zeros(4, 'single'); "
                   f"pose_fit(moved, corresponding, weights, T, {int(scaling)});",
            outputs=["moved", "T"],
            python=lambda i, s=scaling: meshreg.pose_fit(i["floating"], i["corresponding"],
                                                         i["weights"], scaling=s))

    source = sphere_points(rng, 400, 1.05)
    target = sphere_points(rng, 600)
    source_flags = (rng.uniform(size=400) > 0.1).astype(np.float32)
    target_flags = (rng.uniform(size=600) > 0.1).astype(np.float32)
    for symmetric, k, normalise in ((True, 3, True), (True, 5, False), (False, 4, False)):
        cases[f"point_match symmetric={symmetric} k={k} normalise={normalise}"] = dict(
            inputs=dict(floating=source, target=target, floating_flags=source_flags,
                        target_flags=target_flags),
            octave=f"c = zeros(400, 6, 'single'); f = zeros(400, 1, 'single'); "
                   f"point_match(floating, target, floating_flags, target_flags, c, f, "
                   f"{int(symmetric)}, {k}, 0.5, {int(normalise)});",
            outputs=["c", "f"],
            python=lambda i, s=symmetric, k=k, z=normalise: meshreg.point_match(
                i["floating"], i["target"], i["floating_flags"], i["target_flags"],
                symmetric=s, k=k, flag_threshold=0.5, normalise_before_fusion=z))

    noisy = floating + (0.02 * rng.standard_normal((500, 6))).astype(np.float32)
    noisy[:60, :3] += 1.0
    flags = (rng.uniform(size=500) > 0.05).astype(np.float32)
    for use_normals in (True, False):
        cases[f"match_trust use_normals={use_normals}"] = dict(
            inputs=dict(floating=floating, corresponding=noisy, flags=flags),
            octave=f"w = zeros(500, 1, 'single'); "
                   f"match_trust(floating, corresponding, flags, w, 2.5, {int(use_normals)});",
            outputs=["w"],
            python=lambda i, u=use_normals: meshreg.match_trust(
                i["floating"], i["corresponding"], i["flags"], kappa=2.5, use_normals=u))

    sheet, faces = grid_sheet(24)
    n = sheet.shape[0]
    bump = sheet.copy()
    bump[:, 2] = 4 * np.exp(-((sheet[:, 0] - 12) ** 2 + (sheet[:, 1] - 12) ** 2) / 30)
    trust = rng.uniform(0.5, 1, n).astype(np.float32)
    influence = rng.uniform(0.5, 1, n).astype(np.float32)
    cases["surface_warp"] = dict(
        inputs=dict(floating=sheet, corresponding=bump, faces=faces, influence=influence,
                    trust=trust),
        octave="moved = fresh(floating); "
               "surface_warp(moved, corresponding, faces, influence, trust, 8, 2, 3, 2);",
        outputs=["moved"],
        python=lambda i: meshreg.surface_warp(i["floating"], i["corresponding"], i["faces"],
                                              i["influence"], i["trust"], 8, 2.0, 3, 2))

    head = str(SOURCE / "data" / "head.off")
    cases["mesh_read"] = dict(
        inputs={}, octave=f"[V, F, N] = mesh_read('{head}');", outputs=["V", "F", "N"],
        python=lambda i: meshreg.mesh_read(head))
    vertices, head_faces, _ = meshreg.mesh_read(head)
    cases["mesh_decimate"] = dict(
        inputs=dict(V=vertices, F=head_faces), octave="[V2, F2] = mesh_decimate(V, F, 300);",
        outputs=["V2", "F2"], python=lambda i: meshreg.mesh_decimate(i["V"], i["F"], 300))
    points = (rng.uniform(-1, 1, (200, 3)) * np.ptp(vertices, axis=0) + vertices.mean(axis=0))
    cases["surface_distance"] = dict(
        inputs=dict(P=points.astype(np.float32), V=vertices, F=head_faces),
        octave="d = surface_distance(P, V, F);", outputs=["d"],
        python=lambda i: meshreg.surface_distance(i["P"], i["V"], i["F"]))
    cases["vertex_normals"] = dict(
        inputs=dict(V=vertices, F=head_faces), octave="N = vertex_normals(V, F);",
        outputs=["N"], python=lambda i: meshreg.vertex_normals(i["V"], i["F"]))
    cases["boundary_vertices"] = dict(
        inputs=dict(F=head_faces), octave="b = uint8(boundary_vertices(F, 1487));",
        outputs=["b"],
        python=lambda i: meshreg.boundary_vertices(i["F"], 1487).astype(np.uint8))

    template, template_faces = meshreg.mesh_decimate(vertices, head_faces, 300)
    template = (template * np.float32(1.1) + np.float32(2)).astype(np.float32)
    cases["register_rigid"] = dict(
        inputs=dict(FV=template, FF=template_faces, TV=vertices, TF=head_faces),
        octave="[T, R, s] = register_rigid(FV, FF, TV, TF, struct('verbose', false, "
               "'neighbours', 4)); rms = s.rms;",
        outputs=["T", "R", "rms"],
        python=lambda i: rigid_outputs(meshreg.register_rigid(
            i["FV"], i["FF"], i["TV"], i["TF"], verbose=False, neighbours=4)))
    cases["register_nonrigid"] = dict(
        inputs=dict(FV=template, FF=template_faces, TV=vertices, TF=head_faces),
        octave="[W, s] = register_nonrigid(FV, FF, TV, TF, struct('verbose', false, "
               "'iterations', 12, 'smoothing_sigma', 3)); rms = s.rms;",
        outputs=["W", "rms"],
        python=lambda i: (lambda r: (r.vertices, r.iterations["rms"]))(meshreg.register_nonrigid(
            i["FV"], i["FF"], i["TV"], i["TF"], verbose=False, iterations=12,
            smoothing_sigma=3)))

    # Registrations that fail: both hosts name the same stop reason and return the same finite
    # vertices (a target whose points coincide; the head inside out, which nothing matches).
    coincident = np.repeat(vertices.mean(axis=0, keepdims=True), vertices.shape[0], axis=0)
    inside_out = np.ascontiguousarray(head_faces[:, [0, 2, 1]])
    for stage, target, faces in (("rigid", coincident, head_faces),
                                 ("nonrigid", vertices, inside_out)):
        cases[f"register_{stage} failed"] = dict(
            inputs=dict(FV=template, FF=template_faces, TV=target.astype(np.float32), TF=faces),
            octave=f"[{'T, R' if stage == 'rigid' else 'R'}, s] = register_{stage}(FV, FF, TV, TF, "
                   f"struct('verbose', false, 'iterations', 8)); reason = uint8(s.stop_reason(:));",
            outputs=["R", "reason"],
            python=lambda i, s=stage: (lambda r: (r.vertices, np.frombuffer(
                r.stop_reason.encode(), np.uint8)))(getattr(meshreg, f"register_{s}")(
                    i["FV"], i["FF"], i["TV"], i["TF"], verbose=False, iterations=8)))

    # A template moved off the head and bent: correspondences (with and without weights, some on
    # the head's rim) and carrying points over from a made-up registration.
    moved = template.copy()
    moved[:, 2] += np.float32(0.05) * np.sin(moved[:, 0])
    inliers = rng.uniform(0, 1, moved.shape[0]).astype(np.float32)
    for weighted in (False, True):
        cases[f"dense_correspondences weighted={weighted}"] = dict(
            inputs=dict(V=moved, TV=vertices, TF=head_faces, **({"W": inliers} if weighted else {})),
            octave=f"[t, b, d, m] = dense_correspondences(V, TV, TF{', W' if weighted else ''}); "
                   f"m = uint8(m);",
            outputs=["t", "b", "d", "m"],
            python=lambda i, w=weighted: (lambda t, b, d, m: (t, b, d, m.astype(np.uint8)))(
                *meshreg.dense_correspondences(i["V"], i["TV"], i["TF"],
                                               inlier_weights=i["W"] if w else None)))
    turn = np.array([[0.8, -0.6, 0, 1.5], [0.6, 0.8, 0, -0.5], [0, 0, 1, 2], [0, 0, 0, 1]])
    rigid_moved = (template @ turn[:3, :3].T.astype(np.float32) + turn[:3, 3].astype(np.float32))
    bent = rigid_moved + (0.1 * np.sin(rigid_moved[:, [1, 2, 0]])).astype(np.float32)
    # Template vertices, points just off them, and points anywhere around the template.
    on_template = np.vstack([
        template[:40],
        template[:40] + np.float32(0.003) * rng.standard_normal((40, 3)).astype(np.float32),
        rng.uniform(-1, 1, (40, 3)).astype(np.float32) * np.ptp(template, axis=0)
        + template.mean(axis=0)])
    cases["carry_over"] = dict(
        inputs=dict(P=on_template.astype(np.float32), T=turn, R=rigid_moved.astype(np.float32),
                    W=bent, F=template_faces),
        octave="L = carry_over(P, T, R, W, F, struct('smoothing_sigma', 3, "
               "'smoothing_neighbours', 6));",
        outputs=["L"],
        python=lambda i: meshreg.carry_over(i["P"], i["T"], i["R"], i["W"], i["F"],
                                            smoothing_sigma=3, smoothing_neighbours=6))
    return cases


def rigid_outputs(result):
    return result.transformation, result.vertices, result.iterations["rms"]


CASES = make_cases()


def write_array(path, array):
    np.ravel(array, order="F").tofile(path)


@pytest.fixture(scope="module")
def octave_results(tmp_path_factory):
    """Runs every case in one Octave session; returns {case: {output: array}}."""
    octave = octave_cli()
    if octave is None or not (MEX_DIR / "pose_fit.mex").exists():
        pytest.skip("needs octave-cli and the modules in build/mex")
    folder = tmp_path_factory.mktemp("octave")
    lines = ["1;",
             "function x = read_array(file, rows, columns, class_name)",
             "  fid = fopen(file, 'r'); x = fread(fid, [rows columns], [class_name '=>' class_name]);",
             "  fclose(fid);",
             "end",
             "function write_array(file, x)",
             "  fid = fopen(file, 'w'); fwrite(fid, x, class(x)); fclose(fid);",
             "  fid = fopen([file '.txt'], 'w'); fprintf(fid, '%s %d %d', class(x), size(x, 1), size(x, 2)); fclose(fid);",
             "end",
             f"addpath('{MEX_DIR}', '{SOURCE / 'tests' / 'octave' / 'helpers'}');"]
    for c, (name, case) in enumerate(CASES.items()):
        lines.append("clear -x read_array write_array;")
        for key, array in case["inputs"].items():
            file = folder / f"{c}_{key}.bin"
            write_array(file, array)
            lines.append(f"{key} = read_array('{file}', {array.shape[0]}, {array.shape[1] if array.ndim > 1 else 1}, "
                         f"'{OCTAVE_CLASS[array.dtype]}');")
        lines.append(case["octave"])
        for output in case["outputs"]:
            lines.append(f"write_array('{folder / f'{c}_out_{output}.bin'}', {output});")
    script = folder / "reference.m"
    script.write_text("\n".join(lines) + "\n")
    completed = subprocess.run([octave, "--no-gui", "--norc", "--no-history", "--quiet", str(script)],
                               capture_output=True, text=True, timeout=300)
    assert completed.returncode == 0, completed.stderr
    results = {}
    for c, (name, case) in enumerate(CASES.items()):
        results[name] = {}
        for output in case["outputs"]:
            file = folder / f"{c}_out_{output}.bin"
            class_name, rows, columns = (file.with_suffix(".bin.txt")).read_text().split()
            dtype = {"single": np.float32, "int32": np.int32, "double": np.float64,
                     "uint8": np.uint8}[class_name]
            results[name][output] = np.fromfile(file, dtype).reshape((int(rows), int(columns)), order="F")
    return results


@pytest.mark.parametrize("name", list(CASES))
def test_python_gives_the_octave_modules_bits(name, octave_results):
    case = CASES[name]
    got = case["python"](case["inputs"])
    got = got if isinstance(got, tuple) else (got,)
    for output, value in zip(case["outputs"], got):
        expected = octave_results[name][output]
        value = np.asarray(value)
        if value.ndim == 1:
            value = value.reshape(-1, 1)
        assert same_bits(value, expected), f"{name}: {output} differs from Octave"


@pytest.mark.parametrize("layout", ["C order", "float64", "Fortran float32"])
def test_every_input_layout_gives_the_same_bits(layout):
    """A C-order copy or a float64 array of the same values computes exactly what the Fortran
    float32 array does (float32 values survive the round trip through float64)."""
    case = CASES["surface_warp"]
    convert = {"C order": np.ascontiguousarray,
               "float64": lambda a: a.astype(np.float64) if a.dtype == np.float32 else a.astype(np.int64),
               "Fortran float32": np.asfortranarray}[layout]
    reference = case["python"]({k: np.asfortranarray(v) for k, v in case["inputs"].items()})
    converted = case["python"]({k: convert(v) for k, v in case["inputs"].items()})
    # float64 points give a float64 result holding the same (single precision) values.
    assert converted.dtype == (np.float64 if layout == "float64" else np.float32)
    assert same_bits(converted.astype(np.float32), reference)
