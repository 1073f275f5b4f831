#pragma once

// OpenMesh's file writers log informational lines ("[OBJWriter] : write file") of their own. A
// host calls this once to drop them: they say nothing a user needs, and real failures still
// arrive as the writers' errors.

namespace meshreg {

void silence_openmesh_log();

}  // namespace meshreg
