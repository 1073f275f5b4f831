"""Malformed mesh files reach Python as one exception whose text is the reader's message, whole:
the file, the line or element, and the cause."""

import struct

import pytest

import meshreg

PLY_HEADER = ("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
              "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n")

CASES = {
    "nan.obj": (b"v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n",
                "could not be read as an OBJ mesh: line 2: coordinate 1 of vertex 2 ('nan') is not "
                "finite."),
    "cut.stl": (b"binary" + bytes(74) + struct.pack("<I", 2) + bytes(50) + bytes(20),
                "could not be read as an STL mesh: facet 2 of 2 at byte 134: the data ends early: the "
                "file has 154 bytes, its facet count needs 184."),
    "index.ply": ((PLY_HEADER + "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n").encode(),
                  "could not be read as a PLY mesh: line 13: face 1 names a vertex the file does not "
                  "have (3; its 3 vertices are numbered from 0)."),
    "extra.off": (b"OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n0 0 1\n",
                  "could not be read as an OFF mesh: line 7: the file goes on after the 3 vertices "
                  "and 1 face its header lists."),
}


@pytest.mark.parametrize("name", list(CASES))
def test_malformed_files_are_refused_with_the_readers_whole_message(name, tmp_path):
    content, cause = CASES[name]
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(ValueError) as raised:
        meshreg.mesh_read(path)
    assert raised.value.identifier == "mesh_read:malformed"
    assert str(raised.value) == f"File '{path}' {cause}"
