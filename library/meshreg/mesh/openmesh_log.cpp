/*
 * Turns off OpenMesh's log stream, which the whole process shares.
 */
#include "meshreg/mesh/openmesh_log.h"

#include <OpenMesh/Core/System/omstream.hh>

namespace meshreg {

void silence_openmesh_log() {
  ::omlog().disable();
}

}  // namespace meshreg
