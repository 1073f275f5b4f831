/*
 * Turns OBJ text into mesh lists and reports faults through `failure`.
 */
#pragma once

#include <string_view>

#include "meshreg/io/mesh_lists.h"
#include "meshreg/io/mesh_read_failure.h"

namespace meshreg {

MeshLists read_obj(std::string_view bytes, const MeshReadFailure& failure);

}  // namespace meshreg
