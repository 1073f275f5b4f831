#pragma once

// What the library writes on std::cout and std::cerr during a call from Python, collected per
// calling thread so that it can be handed to Python's own streams and warnings afterwards.
//
// std::cout and std::cerr are process-wide while Python threads call the library concurrently
// with the interpreter lock released, so the streams are not swapped per call: one routing buffer
// is installed on each stream for the life of the process. It hands every character to the
// collector of the writing thread when that thread is inside a captured call, and to the stream's
// original buffer otherwise. Text written by threads the library starts itself reaches the
// original stream.

#include <string>
#include <vector>

namespace registration::python {

enum class OutputStream { standard_output, standard_error };

struct OutputLine {
  OutputStream stream;
  std::string text;  // without the end of line
};

// Installs the routing buffers on std::cout and std::cerr; later calls do nothing.
void install_output_routing();

// Collects the calling thread's output while it lives (nested captures collect into the
// outermost one).
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // The complete lines written so far, in order, and with them a last unfinished line when
  // `finished` is true (at the end of a call); the lines taken are removed.
  std::vector<OutputLine> take(bool finished);

  struct State;

 private:
  State* state_;
  State* previous_;
};

}  // namespace registration::python
