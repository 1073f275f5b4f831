"""Surface registration on NumPy arrays.

The four modules of a registration step (pose_fit, point_match, match_trust, surface_warp), the
whole registrations (register_rigid, register_nonrigid), what a registration says about other
points (dense_correspondences, carry_over), mesh files (mesh_read, mesh_write) and
mesh utilities (mesh_decimate, surface_distance, vertex_normals, boundary_vertices,
mean_edge_length), and report (the HTML report of a folder the meshreg program wrote).

Point sets are (N, 6) arrays, one row per point: x y z nx ny nz. Vertices are (N, 3), faces
(M, 3) zero-based integer rows; every index and position in a message is zero-based too.
float32 arrays in Fortran order are used without a copy; other orders and real dtypes are
converted to float32 (one copy): the library computes in single precision. Every function
returns new arrays and never changes its inputs. Results are float32 arrays in Fortran order,
or float64 when the array inputs were float64.

Errors are TypeError (wrong kind of argument), ValueError (wrong shape or value) and OSError (a
file); each carries the library's identifier, e.g. err.identifier == "pose_fit:nonFinite".
Warnings arrive as RuntimeWarning. Registrations are quiet: their progress goes to the logger
"meshreg" at level INFO (logging.basicConfig(level=logging.INFO) shows it), and verbose=True
prints it. The interpreter lock is released while the library computes.
"""

from . import _meshreg
from ._meshreg import IterationRecord, __version__
from ._report import report
from ._wrappers import RegistrationResult, wrap, wrap_registration

# Pickles name the class by its public place.
RegistrationResult.__module__ = __name__

boundary_vertices = wrap(_meshreg.boundary_vertices)
carry_over = wrap(_meshreg.carry_over)
dense_correspondences = wrap(_meshreg.dense_correspondences)
match_trust = wrap(_meshreg.match_trust)
mean_edge_length = wrap(_meshreg.mean_edge_length)
mesh_decimate = wrap(_meshreg.mesh_decimate)
mesh_read = wrap(_meshreg.mesh_read)
mesh_write = wrap(_meshreg.mesh_write)
point_match = wrap(_meshreg.point_match)
pose_fit = wrap(_meshreg.pose_fit)
register_nonrigid = wrap_registration(_meshreg.register_nonrigid, "nonrigid")
register_rigid = wrap_registration(_meshreg.register_rigid, "rigid")
release_memory = wrap(_meshreg.release_memory)
set_thread_count = wrap(_meshreg.set_thread_count)
surface_distance = wrap(_meshreg.surface_distance)
surface_warp = wrap(_meshreg.surface_warp)
thread_count = wrap(_meshreg.thread_count)
vertex_normals = wrap(_meshreg.vertex_normals)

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
