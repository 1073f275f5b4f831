#pragma once

// The options of the rigid and the non-rigid registration, their defaults (written here once for
// every host) and a table that lets a host set and read them by name: the MATLAB option structs,
// the Python keyword arguments and the command-line flags are all made from it.
//
// What each option means, its unit and its range are written once, in its entry of option_fields
// (registration_options.cpp): every host's help, the MATLAB option functions' help and the Python
// docstrings show those words, so the members below carry no second description.

#include <string>
#include <variant>
#include <vector>

namespace meshreg {

// What each rigid round's fit minimises: the squared distances of the floating points from their
// corresponding points, or from the tangent planes there (see plane_fit.h).
enum class RigidObjective { point_to_point, point_to_plane };

struct RigidOptions {
  int iterations = 100;
  bool scaling = true;
  bool symmetric = true;
  int neighbours = 3;
  double flag_threshold = 0.9;
  double inlier_kappa = 3.0;
  bool use_normals = true;
  bool align_centroids = true;
  bool global_start = true;
  double tolerance = 1e-5;
  bool acceleration = true;
  RigidObjective objective = RigidObjective::point_to_point;
  double landmark_weight = 1.0;
  bool verbose = true;
  int threads = 0;
};

struct NonrigidOptions {
  int affine_rounds = 100;
  double affine_tolerance = 1e-5;
  int iterations = 40;
  int viscous_start = 50;
  int viscous_end = 1;
  int elastic_start = 50;
  int elastic_end = 1;
  int smoothing_neighbours = 10;
  double smoothing_sigma = 2.0;
  bool symmetric = true;
  double partial_share = 0.6;
  int neighbours = 3;
  double flag_threshold = 0.9;
  bool normalise_before_fusion = true;
  double inlier_kappa = 4.0;
  bool use_normals = true;
  bool flag_floating_boundary = true;
  double plateau = 0.01;
  int surface_steps = 6;
  double landmark_weight = 1.0;
  bool verbose = true;
  int threads = 0;
};

// How the options measure sizes, said in these words by every help text that lists them.
constexpr const char* option_units_note =
    "No option is a length in the input's units: sizes are relative to the floating mesh "
    "(smoothing_sigma in its mean edge lengths, the tolerances as fractions of its bounding-box "
    "diagonal), so the defaults suit a scan in any unit.";

enum class OptionKind { whole_number, real_number, flag, choice };

// One named option of an options struct: what it holds, its range (whole numbers and real numbers
// from minimum to maximum, both included; a flag is 0 or 1; a choice is one of the names in
// `choices`, held as its position there) and one line of help.
template <class Options>
struct OptionField {
  const char* name;
  OptionKind kind;
  double minimum;
  double maximum;
  const char* help;
  std::variant<int Options::*, double Options::*, bool Options::*, RigidObjective Options::*>
      member;
  const std::vector<const char*>* choices = nullptr;
};

// Every option, in the order the help lists them.
template <class Options>
const std::vector<OptionField<Options>>& option_fields();

template <>
const std::vector<OptionField<RigidOptions>>& option_fields<RigidOptions>();
template <>
const std::vector<OptionField<NonrigidOptions>>& option_fields<NonrigidOptions>();

// The stage's name in identifiers and messages: "rigid_registration", "nonrigid_registration".
template <class Options>
const char* options_owner();

// The field of an option by name. Throws RegistrationError "<owner>:unknownOption" for a name the
// table does not know (the message lists the known ones).
template <class Options>
const OptionField<Options>& option_field(const std::string& name);

// Sets an option by name from a number (a flag takes any value: non-zero is true). Throws
// RegistrationError "<owner>:unknownOption" for a name the table does not know,
// "<owner>:optionValue" for a NaN, a value out of range, a whole number with a fraction or a
// choice (those take their name: set_option_choice).
template <class Options>
void set_option(Options& options, const std::string& name, double value);

// Sets a choice by the name of its value. Throws "<owner>:unknownOption" as above and
// "<owner>:optionValue" for an option that is no choice or a name that is none of its values (the
// message lists them).
template <class Options>
void set_option_choice(Options& options, const std::string& name, const std::string& value);

// The value of an option as a number (a flag as 0 or 1, a choice as its position).
template <class Options>
double get_option(const Options& options, const std::string& name);

// An option's value as hosts exchange it, one C++ type per kind: a whole number as int, a real
// number as double, a flag as bool, a choice as the name of its value. A host converts each
// alternative once (std::visit on the value, or on an option's default to learn what to read), so
// that it never asks for the kind and a new option of a known kind needs no host code.
using OptionValue = std::variant<int, double, bool, std::string>;

// The value of an option by name. Throws "<owner>:unknownOption" as option_field does.
template <class Options>
OptionValue option_value(const Options& options, const std::string& name);

// Sets an option from a value of any alternative: a name through set_option_choice, a number or
// a flag through set_option (true as 1), with their checks and errors.
template <class Options>
void set_option_value(Options& options, const std::string& name, const OptionValue& value);

// The name of a choice's value ("" for an option that is no choice).
template <class Options>
std::string option_choice(const Options& options, const std::string& name);

// Checks every option against its range, as set_option does; throws the same errors. The engine
// validates its options before it starts.
template <class Options>
void validate_options(const Options& options);

}  // namespace meshreg
