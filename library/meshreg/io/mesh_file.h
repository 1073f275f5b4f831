#pragma once

// What mesh file reading and writing share: the matrices a mesh file is exchanged as, the formats
// chosen by file extension, and the checks on a file name. Reading goes through readers of our
// own, one per format (read_mesh), writing through OpenMesh's writers (write_mesh).

#include <Eigen/Core>
#include <cstdint>
#include <string>

#include "meshreg/core/matrix_types.h"

namespace meshreg {

// One row per vertex: red, green, blue from 0 to 255.
using ColourMatrix = Eigen::Matrix<uint8_t, Eigen::Dynamic, 3>;

enum class MeshFormat { obj, ply, off, stl };

enum class MeshEncoding { ascii, binary };

// The format named by the extension of `path`, case ignored: .obj, .ply, .off or .stl. Anything
// else throws RegistrationError "<module>:format".
MeshFormat mesh_format_of(const std::string& path, const std::string& module);

// 'ascii' or 'binary', case ignored, given as argument `argument`. Anything else throws
// RegistrationError "<module>:encoding".
MeshEncoding mesh_encoding_of(const std::string& word, const std::string& module, int argument);

// "OBJ", "PLY", "OFF", "STL".
const char* format_name(MeshFormat format);

// Throws RegistrationError "<module>:fileName" unless `path` is a non-empty name without NUL
// characters (a NUL would silently cut the name short where it reaches the file system).
void require_file_name(const std::string& path, const std::string& module);

// The file name as it appears in messages: in single quotes, control characters shown as '?'.
std::string quoted_file_name(const std::string& path);

// Colours given as values from 0 to 1, rows x 3 column-major, rounded to 0 .. 255. Throws
// RegistrationError "<module>:colourRange", naming argument `argument`, when a value is NaN or
// outside [0, 1].
ColourMatrix colours_from_unit_values(const float* values, Eigen::Index rows,
                                      const std::string& module, int argument);

}  // namespace meshreg
