/*
 * Stamps each line with the stage's source before passing it on.
 */
#include "meshreg/engine/stage_messages.h"

namespace meshreg {

void StageMessages::send(MessageKind kind, const std::string& text) const {
  if (sink_ != nullptr) sink_->receive(Message{kind, source_, text});
}

}  // namespace meshreg
