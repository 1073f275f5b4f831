/*
 * Describes the options of both stages as tables and reads, writes and checks them by name. Each
 * row joins a name, a kind, its bounds, a help text and a member pointer, so one set of templates
 * serves both option structs. A setter looks up the row, checks the value against it and only then
 * writes through the member pointer, which leaves the options unchanged when it throws. The
 * getters take the same lookup, and validation walks the whole table for values that were assigned
 * to the members directly.
 */
#include "meshreg/engine/registration_options.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

#include "meshreg/core/registration_error.h"
#include "meshreg/core/threads.h"

namespace meshreg {
namespace {

// Pass counts and rounds beyond these are typing errors: a million smoothing passes already take
// hours on a large mesh.
constexpr double max_rounds = 100000;
constexpr double max_passes = 1000000;
constexpr double max_neighbours = 1000;
constexpr double max_threads = 4096;
constexpr double max_landmark_weight = 1e6;

// The threads option of both stages, in the words of the default rule.
const char* threads_help() {
  // The static string is built once and outlives each table that holds the pointer returned here;
  // a local string would leave the rows with a dangling pointer.
  static const std::string text =
      "threads of the computation; 0: meshreg_threads(n), MESHREG_THREADS, else " +
      sized_thread_rule();
  return text.c_str();
}

// An option's value as a number: a choice as its position.
template <class Value>
double as_number(Value value) {
  // The value is turned into a double so that one check can handle each kind of member. A flag
  // becomes 0 or 1, and an enumerator its underlying number, which is also its place in the list
  // of choice names.
  if constexpr (std::is_enum_v<Value>) {
    return static_cast<double>(static_cast<int>(value));
  } else {
    return static_cast<double>(value);
  }
}

// Seventeen significant digits tell any two doubles apart, so a value just past a bound does not
// print as the bound itself. The price is that 1.1 reads 1.1000000000000001, while whole numbers
// such as 1000 stay short.
std::string number_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

// Looks for an exact, case-sensitive match from the top of the table. The reference points into a
// static table, so callers may keep it.
template <class Options>
const OptionField<Options>& option_field(const std::string& name) {
  const auto& fields = option_fields<Options>();
  for (const auto& field : fields) {
    if (name == field.name) return field;
  }
  // Reached only when no row matched; the message lists the names in table order to help with a
  // misspelt one.
  std::string known;
  for (const auto& field : fields) known += (known.empty() ? "" : ", ") + std::string(field.name);
  throw RegistrationError(std::string(options_owner<Options>()) + ":unknownOption",
                          "Unknown option '" + name + "'; known options: " + known + ".");
}

namespace {

// Dereferences the row's list of names, so it may be called for choice rows alone; its callers
// test the kind first.
template <class Options>
std::string choice_list(const OptionField<Options>& field) {
  std::string list;
  for (const char* choice : *field.choices)
    list += (list.empty() ? "'" : ", '") + std::string(choice) + "'";
  return list;
}

// Throws unless the value fits its row and changes nothing itself. Both the numeric setter and the
// validation go through it, so the two apply the same rules. It must run before a value is cast to
// a member's type, because converting an out-of-range double to an integer is undefined.
template <class Options>
void check_value(const OptionField<Options>& field, double value) {
  const std::string identifier = std::string(options_owner<Options>()) + ":optionValue";
  const std::string name = std::string("Option '") + field.name + "'";
  if (field.kind == OptionKind::flag) {
    // Any number other than NaN counts as a flag: 0 is false, and 2 or -1 is as true as 1. NaN
    // would also compare unequal to 0 and pass for true, hence the test.
    if (std::isnan(value))
      throw RegistrationError(identifier, name + " must be true or false; got NaN.");
    return;
  }
  if (field.kind == OptionKind::choice) {
    // The limit comes from the number of names, not from the row's minimum and maximum. With two
    // names, 0 and 1 pass, while 2, -1 and 0.5 throw.
    const double count = static_cast<double>(field.choices->size());
    // The condition is written as the negation of what is allowed because each comparison with NaN
    // is false: this way NaN ends up in the throw.
    if (!(value >= 0.0 && value < count && value == std::floor(value))) {
      throw RegistrationError(identifier, name + " must be one of " + choice_list(field) +
                                              "; got value number " + number_text(value) + ".");
    }
    return;
  }
  const bool whole = field.kind == OptionKind::whole_number;
  const std::string range = std::string(whole ? "a whole number" : "a number") + " from " +
                            number_text(field.minimum) + " to " + number_text(field.maximum);
  // Both bounds are included, and NaN fails the first part just as it does for a choice. For a
  // whole number from 0 to 100000, 100000 passes, 100001 fails on the range and 2.5 on the floor
  // comparison.
  if (!(value >= field.minimum && value <= field.maximum) ||
      (whole && value != std::floor(value))) {
    throw RegistrationError(identifier,
                            name + " must be " + range + "; got " + number_text(value) + ".");
  }
}

}  // namespace

// The part before the colon in the error identifiers of this struct's options, as in
// "rigid_registration:unknownOption".
template <>
const char* options_owner<RigidOptions>() {
  return "rigid_registration";
}

// The counterpart for the non-rigid struct; the templates pick one of the two by their Options
// type.
template <>
const char* options_owner<NonrigidOptions>() {
  return "nonrigid_registration";
}

// The help texts below are the only description of the options: the hosts show them as they
// are, and scripts/option_words.py copies them into the MATLAB help and the Python stubs (a test
// fails while a copy differs).
template <>
const std::vector<OptionField<RigidOptions>>& option_fields<RigidOptions>() {
  // In the order of RigidObjective.
  static const std::vector<const char*> objective_names = {"point_to_point", "point_to_plane"};
  using O = RigidOptions;
  using K = OptionKind;
  // A row holds the name, kind, minimum, maximum, help text and member, plus the list of names for
  // a choice. The bounds of flag and choice rows are not consulted by the value check. The
  // member's C++ type decides how a number is stored, so it has to suit the kind given beside it.
  static const std::vector<OptionField<O>> fields = {
      {"iterations", K::whole_number, 0, max_rounds,
       "number of correspondence / weighting / fitting rounds at most", &O::iterations},
      {"scaling", K::flag, 0, 1, "also fit a uniform scale", &O::scaling},
      {"symmetric", K::flag, 0, 1, "symmetric correspondences (floating-to-target and back)",
       &O::symmetric},
      {"neighbours", K::whole_number, 1, max_neighbours, "nearest target points per floating point",
       &O::neighbours},
      {"flag_threshold", K::real_number, 0, 1,
       "share of flagged neighbours a correspondence needs to count", &O::flag_threshold},
      {"inlier_kappa", K::real_number, 1e-3, 1e3,
       "residual, in units of the estimated noise, at which a correspondence is an inlier with "
       "probability one half",
       &O::inlier_kappa},
      {"use_normals", K::flag, 0, 1, "lower the weight of correspondences whose normals disagree",
       &O::use_normals},
      {"align_centroids", K::flag, 0, 1,
       "start by moving the floating centroid onto the target's (and, with scaling, matching "
       "their spread)",
       &O::align_centroids},
      {"global_start", K::flag, 0, 1,
       "before the rounds, try start poses from every orientation (the principal axes with their "
       "sign flips and a rotation grid), each refined on samples, and start from the one that "
       "explains most of both surfaces (when another pose far from it explains them about as "
       "well, the rounds also run from that one, and the run that ends clearly closer to the "
       "target is kept); off: start from the given pose",
       &O::global_start},
      {"tolerance", K::real_number, 0, 1,
       "stop when no point is farther than this fraction of the floating mesh's bounding-box "
       "diagonal from where the rounds settle (accelerated point-to-point rounds: by the Newton "
       "estimate and the plain step, in two rounds running; otherwise: a round moves no point "
       "farther)",
       &O::tolerance},
      {"acceleration", K::flag, 0, 1,
       "point to point: take Newton steps towards the plain rounds' fixed point (the whole "
       "gaps through the planes' normal equations) and extrapolate them (Anderson "
       "acceleration), falling back whenever that is estimated farther off; point to plane: "
       "extrapolate its steps. The same end pose in fewer rounds. Off: every round moves by its "
       "own fit alone",
       &O::acceleration},
      {"objective", K::choice, 0, 1,
       "what each round's fit minimises: 'point_to_point', the squared distances of the points "
       "from their correspondences, or 'point_to_plane', from the correspondences' tangent "
       "planes (the points slide along the surface and the rounds converge in fewer steps; a "
       "round whose planes leave the pose undetermined, as on a flat or round target, fits "
       "point to point)",
       &O::objective, &objective_names},
      {"landmark_weight", K::real_number, 0, max_landmark_weight,
       "with landmarks: their pairs join every round's fit with this weight times the sum of the "
       "round's inlier weights, shared among them; 0: the landmarks only give the start pose",
       &O::landmark_weight},
      {"verbose", K::flag, 0, 1, "print one line of progress per round", &O::verbose},
      {"threads", K::whole_number, 0, max_threads, threads_help(), &O::threads},
  };
  return fields;
}

template <>
const std::vector<OptionField<NonrigidOptions>>& option_fields<NonrigidOptions>() {
  using O = NonrigidOptions;
  using K = OptionKind;
  // Rows have the same layout as the rigid table, and none is a choice. Bounds apply to each row
  // by itself: no rule ties a start value to its end value, so a viscous_end above viscous_start
  // is accepted. Names shared with the rigid table, such as neighbours, are separate options that
  // write to this struct.
  static const std::vector<OptionField<O>> fields = {
      {"affine_rounds", K::whole_number, 0, max_rounds,
       "rounds of a global affine fit (shear and stretch of the whole template) before the "
       "smoothing steps, at most; 0: none",
       &O::affine_rounds},
      {"affine_tolerance", K::real_number, 0, 1,
       "the affine rounds end when one moves no point by more than this fraction of the floating "
       "mesh's bounding-box diagonal",
       &O::affine_tolerance},
      {"iterations", K::whole_number, 0, max_rounds,
       "deformation steps at most, the surface steps included", &O::iterations},
      {"viscous_start", K::whole_number, 0, max_passes,
       "viscous smoothing passes in the first step", &O::viscous_start},
      {"viscous_end", K::whole_number, 0, max_passes,
       "viscous smoothing passes in the last step (a geometric fall in between)", &O::viscous_end},
      {"elastic_start", K::whole_number, 0, max_passes,
       "elastic smoothing passes in the first step", &O::elastic_start},
      {"elastic_end", K::whole_number, 0, max_passes, "elastic smoothing passes in the last step",
       &O::elastic_end},
      {"smoothing_neighbours", K::whole_number, 1, max_neighbours,
       "neighbours of each floating point in the smoothing graph", &O::smoothing_neighbours},
      {"smoothing_sigma", K::real_number, 1e-3, 1e3,
       "width of the smoothing weights, in mean edge lengths of the floating mesh",
       &O::smoothing_sigma},
      {"symmetric", K::flag, 0, 1, "symmetric correspondences", &O::symmetric},
      {"partial_share", K::real_number, 0, 1,
       "with symmetric correspondences: when the first round trusts the correspondences of less "
       "than this share of the floating points (a target that covers only some of the "
       "template), every later round matches one way only, from the floating points to the "
       "target, which follows a partial target more closely; 0: always both ways",
       &O::partial_share},
      {"neighbours", K::whole_number, 1, max_neighbours,
       "nearest points per point for the correspondences", &O::neighbours},
      {"flag_threshold", K::real_number, 0, 1, "share of flagged neighbours a correspondence needs",
       &O::flag_threshold},
      {"normalise_before_fusion", K::flag, 0, 1,
       "weigh both directions of symmetric correspondences alike", &O::normalise_before_fusion},
      {"inlier_kappa", K::real_number, 1e-3, 1e3,
       "inlier residual, in units of the estimated noise", &O::inlier_kappa},
      {"use_normals", K::flag, 0, 1, "lower the weight of correspondences whose normals disagree",
       &O::use_normals},
      {"flag_floating_boundary", K::flag, 0, 1,
       "floating points on a hole's rim follow their neighbours instead of being pulled themselves",
       &O::flag_floating_boundary},
      {"plateau", K::real_number, 0, 1,
       "stop once three steps together lowered the weighted RMS residual by less than three times "
       "this share of it: what remains is noise, or detail the template cannot follow, and softer "
       "steps would fit it; 0: run every step",
       &O::plateau},
      {"surface_steps", K::whole_number, 0, max_rounds,
       "then, on a target whose one-way residual lies clearly below the symmetric one (not "
       "noise), at most this many steps with one-way correspondences and the stiffness falling on "
       "to its end value settle the template on the surface (same plateau stop), as many as the "
       "iterations leave; 0: none",
       &O::surface_steps},
      {"landmark_weight", K::real_number, 0, max_landmark_weight,
       "with landmarks and above 0: every step pulls the landmark vertices onto their target "
       "positions with trust min(1, landmark_weight) instead of onto their correspondences",
       &O::landmark_weight},
      {"verbose", K::flag, 0, 1, "print one line of progress per step", &O::verbose},
      {"threads", K::whole_number, 0, max_threads, threads_help(), &O::threads},
  };
  return fields;
}

// Sets an option from a number in three steps: find the row, check the value, store it as the
// member's type. An unknown name or a refused value throws before the store.
template <class Options>
void set_option(Options& options, const std::string& name, double value) {
  const OptionField<Options>& field = option_field<Options>(name);
  // A choice is set by name only, through set_option_choice. Even a number that is a valid
  // position, such as 1 for objective, is refused here.
  if (field.kind == OptionKind::choice) {
    throw RegistrationError(std::string(options_owner<Options>()) + ":optionValue",
                            "Option '" + name + "' must be one of " + choice_list(field) +
                                "; got the number " + number_text(value) + ".");
  }
  check_value(field, value);
  // The visitor is compiled for each member type the variant can hold, so it needs a branch for
  // enums although choices were turned away above.
  std::visit(
      [&](auto member) {
        using Value = std::remove_reference_t<decltype(options.*member)>;
        if constexpr (std::is_same_v<Value, bool>) {
          options.*member = value != 0.0;
        } else if constexpr (std::is_enum_v<Value>) {
          options.*member = static_cast<Value>(static_cast<int>(value));
        } else {
          // A whole-number row has already passed the floor and range tests, so the cast drops no
          // fraction.
          options.*member = static_cast<Value>(value);
        }
      },
      field.member);
}

// Gives a flag as 0 or 1 and a choice as its position; option_choice returns the name instead. No
// check is made, so a member assigned directly comes back as it stands.
template <class Options>
double get_option(const Options& options, const std::string& name) {
  const OptionField<Options>& field = option_field<Options>(name);
  return std::visit([&](auto member) { return as_number(options.*member); }, field.member);
}

// Sets a choice from its name, matched exactly. A row of another kind throws, even when the text
// spells a number, as "50" for iterations would.
template <class Options>
void set_option_choice(Options& options, const std::string& name, const std::string& value) {
  const OptionField<Options>& field = option_field<Options>(name);
  const std::string identifier = std::string(options_owner<Options>()) + ":optionValue";
  if (field.kind != OptionKind::choice) {
    throw RegistrationError(identifier,
                            "Option '" + name + "' takes a number, not the name '" + value + "'.");
  }
  for (size_t c = 0; c < field.choices->size(); ++c) {
    if (value == (*field.choices)[c]) {
      std::visit(
          [&](auto member) {
            using Value = std::remove_reference_t<decltype(options.*member)>;
            // The position in the list becomes the enumerator of that value: "point_to_plane" is
            // second, so it stores the enumerator numbered 1. Reordering the names without the
            // enum would silently select a different objective.
            options.*member = static_cast<Value>(c);
          },
          field.member);
      // Leaves on the first match, so the throw below the loop means that no name fitted.
      return;
    }
  }
  throw RegistrationError(identifier, "Option '" + name + "' must be one of " + choice_list(field) +
                                          "; got '" + value + "'.");
}

template <class Options>
std::string option_choice(const Options& options, const std::string& name) {
  const OptionField<Options>& field = option_field<Options>(name);
  // An empty string marks an option that has no names, so callers can ask about any known option;
  // an unknown name still throws in the lookup.
  if (field.kind != OptionKind::choice) return "";
  const auto position = static_cast<size_t>(get_option(options, name));
  return position < field.choices->size() ? (*field.choices)[position] : "";
}

// Returns the value in its own type rather than as a double, and a choice as its name. What it
// returns can be handed to set_option_value, which takes names and numbers alike.
template <class Options>
OptionValue option_value(const Options& options, const std::string& name) {
  const OptionField<Options>& field = option_field<Options>(name);
  // The return type is spelled out because the branches yield different types, while std::visit
  // needs one common result for all alternatives.
  return std::visit(
      [&](auto member) -> OptionValue {
        using Value = std::remove_reference_t<decltype(options.*member)>;
        if constexpr (std::is_enum_v<Value>) {
          return option_choice(options, name);
        } else {
          return options.*member;
        }
      },
      field.member);
}

// Sends text to the choice setter and everything else, as a double, to the numeric one; the checks
// are left to them. Text for a numeric option and a number for a choice are therefore both refused
// there.
template <class Options>
void set_option_value(Options& options, const std::string& name, const OptionValue& value) {
  std::visit(
      [&](const auto& given) {
        using Given = std::decay_t<decltype(given)>;
        if constexpr (std::is_same_v<Given, std::string>) {
          set_option_choice(options, name, given);
        } else {
          // A bool arrives as 0 or 1, so true given for a whole-number option such as iterations
          // is stored as 1.
          set_option(options, name, static_cast<double>(given));
        }
      },
      value);
}

// Meant for a struct whose members may have been written without the setters. It checks the rows
// in table order and throws at the first bad value, leaving the options as they are. Relations
// between options are not tested.
template <class Options>
void validate_options(const Options& options) {
  for (const auto& field : option_fields<Options>()) {
    // Reads through the member pointer directly, which saves a lookup by name for each row. A
    // choice is checked as its position, so an enumerator beyond the list of names throws.
    check_value(field,
                std::visit([&](auto member) { return as_number(options.*member); }, field.member));
  }
}

// The template bodies are in this source file, so other sources can link only to the
// instantiations listed here. A further options struct would need its own line for each template,
// besides its owner and its table.
template void set_option(RigidOptions&, const std::string&, double);
template void set_option(NonrigidOptions&, const std::string&, double);
template double get_option(const RigidOptions&, const std::string&);
template double get_option(const NonrigidOptions&, const std::string&);
template void validate_options(const RigidOptions&);
template void set_option_choice(RigidOptions&, const std::string&, const std::string&);
template void set_option_choice(NonrigidOptions&, const std::string&, const std::string&);
template std::string option_choice(const RigidOptions&, const std::string&);
template std::string option_choice(const NonrigidOptions&, const std::string&);
// Instantiated as well, so that hosts can look up a single row, for its help text or bounds,
// without walking the table.
template const OptionField<RigidOptions>& option_field(const std::string&);
template const OptionField<NonrigidOptions>& option_field(const std::string&);
template void validate_options(const NonrigidOptions&);
template OptionValue option_value(const RigidOptions&, const std::string&);
template OptionValue option_value(const NonrigidOptions&, const std::string&);
template void set_option_value(RigidOptions&, const std::string&, const OptionValue&);
template void set_option_value(NonrigidOptions&, const std::string&, const OptionValue&);

}  // namespace meshreg
