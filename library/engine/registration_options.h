#pragma once

// The options of the rigid and the non-rigid registration, their defaults (written here once for
// every host) and a table that lets a host set and read them by name: the MATLAB option structs,
// the Python keyword arguments and the command-line flags are all made from it.
//
// Lengths are relative: the registration works in a frame where the target's mean edge length is
// 1 (see UnitFrame), so the defaults suit a scan in any unit.

#include <string>
#include <variant>
#include <vector>

namespace registration {

// What each rigid round's fit minimises: the squared distances of the floating points from their
// corresponding points, or from the tangent planes there (see plane_fit.h).
enum class RigidObjective { point_to_point, point_to_plane };

struct RigidOptions {
  int iterations = 100;         // correspondence / weighting / fitting rounds at most
  bool scaling = true;          // also fit a uniform scale
  bool symmetric = true;        // correspondences floating-to-target and back
  int neighbours = 3;           // nearest target points per floating point
  double flag_threshold = 0.9;  // share of flagged neighbours a correspondence needs
  double inlier_kappa = 3.0;    // inlier residual, in units of the estimated noise
  bool use_normals = true;      // lower the weight of pairs whose normals disagree
  bool align_centroids = true;  // coarse start: centroids (and, scaling, spreads) on each other
  bool global_start = true;     // try many start poses first, keep the one that explains most
  double tolerance = 1e-5;   // converged when no point moves more than this share of the diagonal
  bool acceleration = true;  // extrapolate the rounds' poses (Anderson), same end point sooner
  RigidObjective objective = RigidObjective::point_to_point;  // what each round's fit minimises
  double landmark_weight = 1.0;  // landmarks' share of the fit against the surface; 0: start only
  bool verbose = true;           // one line of progress per round on standard output
  int threads = 0;               // threads of the computation; 0: the process default
};

struct NonrigidOptions {
  int affine_rounds = 100;              // rounds of an affine fit before the steps, at most ...
  double affine_tolerance = 1e-5;       // ... until none moves a point by this share of the size
  int iterations = 40;                  // deformation steps at most, surface steps included
  int viscous_start = 50;               // viscous smoothing passes in the first step ...
  int viscous_end = 1;                  // ... and in the last (a geometric fall in between)
  int elastic_start = 50;               // elastic smoothing passes in the first step ...
  int elastic_end = 1;                  // ... and in the last
  int smoothing_neighbours = 10;        // neighbours of a point in the smoothing graph
  double smoothing_sigma = 2.0;         // width of the smoothing weights, in mean edge lengths
  bool symmetric = true;                // symmetric correspondences
  int neighbours = 3;                   // nearest points per point for the correspondences
  double flag_threshold = 0.9;          // share of flagged neighbours a correspondence needs
  bool normalise_before_fusion = true;  // weigh both directions of symmetric correspondences alike
  double inlier_kappa = 4.0;            // inlier residual, in units of the estimated noise
  bool use_normals = true;              // lower the weight of pairs whose normals disagree
  bool flag_floating_boundary = true;   // floating rim points follow their neighbours
  double plateau = 0.01;         // stop once the residual falls by less than this share per step
  int surface_steps = 6;         // then up to this many one-way steps settle it on the surface
  double landmark_weight = 1.0;  // landmarks pull their vertices onto their positions; 0: not
  bool verbose = true;           // one line of progress per step on standard output
  int threads = 0;               // threads of the computation; 0: the process default
};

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

}  // namespace registration
