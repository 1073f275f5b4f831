/*
 * Declares the parser that turns in-memory STL bytes into mesh lists.
 */
#pragma once

#include <string_view>

#include "io/mesh_lists.h"
#include "io/mesh_read_failure.h"

namespace registration {

MeshLists read_stl(std::string_view bytes, const MeshReadFailure& failure);

}  // namespace registration
