#pragma once

// OpenMesh writes informational lines ("[OBJWriter] : write file") to std::clog from its file
// readers and writers. A host calls this once to drop them: they say nothing a user needs, and
// its real failures still arrive as the readers' and writers' errors.

namespace registration {

void silence_openmesh_log();

}  // namespace registration
