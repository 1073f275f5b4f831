/*
 * Switches off OpenMesh's omlog stream process-wide; omout and omerr keep writing.
 */
#include "mesh/openmesh_log.h"

#include <OpenMesh/Core/System/omstream.hh>

namespace registration {

void silence_openmesh_log() {
  ::omlog().disable();
}

}  // namespace registration
