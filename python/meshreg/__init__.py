"""Surface registration on NumPy arrays.

The four modules of a registration step (pose_fit, point_match, match_trust, surface_warp), the
whole registrations (register_rigid, register_nonrigid), what a registration says about other
points (dense_correspondences, carry_over), mesh files (mesh_read, mesh_write) and
mesh utilities (mesh_decimate, surface_distance, vertex_normals, boundary_vertices,
mean_edge_length), and report (the HTML report of a folder the meshreg program wrote).

Point sets are (N, 6) arrays, one row per point: x y z nx ny nz. Vertices are (N, 3), faces
(M, 3) zero-based integer rows. float32 arrays in Fortran order are used without a copy; other
orders and real dtypes are converted to float32 (one copy). Every function returns new arrays and
never changes its inputs. Results are float32 arrays in Fortran order.

Errors are TypeError (wrong kind of argument), ValueError (wrong shape or value) and OSError (a
file); each carries the library's identifier, e.g. err.identifier == "pose_fit:nonFinite".
Warnings arrive as RuntimeWarning. The interpreter lock is released while the library computes.
"""

from ._meshreg import (
    IterationRecord,
    RegistrationResult,
    __version__,
    boundary_vertices,
    carry_over,
    dense_correspondences,
    match_trust,
    mean_edge_length,
    mesh_decimate,
    mesh_read,
    mesh_write,
    point_match,
    pose_fit,
    register_nonrigid,
    register_rigid,
    release_memory,
    set_thread_count,
    surface_distance,
    surface_warp,
    thread_count,
    vertex_normals,
)
from ._report import report

__all__ = [
    "IterationRecord",
    "RegistrationResult",
    "boundary_vertices",
    "carry_over",
    "dense_correspondences",
    "match_trust",
    "mean_edge_length",
    "mesh_decimate",
    "mesh_read",
    "mesh_write",
    "point_match",
    "pose_fit",
    "register_nonrigid",
    "register_rigid",
    "release_memory",
    "report",
    "set_thread_count",
    "surface_distance",
    "surface_warp",
    "thread_count",
    "vertex_normals",
]
