/*
 * Turns flag text and JSON into option values for the two stages, and writes the options back as
 * JSON, arguments or text. One set of templates serves both stages by walking the option table of
 * the stage's type. set_option_text and apply_options_file choose the stage and end in set_text or
 * set_named, where a RegistrationError from the engine becomes a CliError that names the source.
 * Settings change in place, one option at a time, so a failure leaves the options set before it.
 */
#include "engine_settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <type_traits>
#include <variant>

#include "cli_error.h"
#include "cli_error_text.h"
#include "meshreg/core/registration_error.h"

namespace meshreg::cli {
namespace {

using meshreg::NonrigidOptions;
using meshreg::OptionField;
using meshreg::OptionValue;
using meshreg::RigidOptions;

// The lambda takes an unsigned char because std::tolower is undefined for the negative values a
// plain char can hold.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Finds options that are not offered as well, so callers that act on user input also test
// offered_on_command_line.
template <class Options>
const OptionField<Options>* find_field(const std::string& name) {
  for (const auto& field : meshreg::option_fields<Options>())
    if (name == field.name) return &field;
  return nullptr;
}

template <class Options>
std::string known_names(const std::string& stage) {
  std::string names;
  for (const auto& field : meshreg::option_fields<Options>()) {
    if (!offered_on_command_line(field.name)) continue;
    names += (names.empty() ? "" : ", ") + stage + "." + field.name;
  }
  return names;
}

// Reads `text` as a flag: true/yes/on/1 or false/no/off/0 in any case; false when it is none.
bool parse_flag(const std::string& text, double& value) {
  const std::string word = lower(text);
  if (word == "true" || word == "yes" || word == "on" || word == "1") {
    value = 1.0;
    return true;
  }
  if (word == "false" || word == "no" || word == "off" || word == "0") {
    value = 0.0;
    return true;
  }
  return false;
}

// Reads `text` whole as a number; false when it is none.
bool parse_number(const std::string& text, double& value) {
  // strtod skips leading whitespace by itself, so " 5" has to be refused before the call.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // For "12x" the end pointer stops at the x, short of the text's end, and the text is refused.
  return end == text.c_str() + text.size() && errno != ERANGE;
}

// How the command line reads the text of an option of each kind (shown by its value's type), and
// what it says it expected.
struct TextReading {
  const std::string& text;
  double& value;
  bool operator()(bool) const { return parse_flag(text, value); }
  // Only tests that the text is a number: "2.5" passes here and goes on to set_option as 2.5.
  bool operator()(int) const { return parse_number(text, value); }
  bool operator()(double) const { return parse_number(text, value); }
  // std::visit needs an overload for every alternative; set_text deals with named choices before
  // it gets to this visitor.
  bool operator()(const std::string&) const { return false; }
};

struct ExpectedText {
  const char* operator()(bool) const { return "true or false"; }
  const char* operator()(int) const { return "a whole number"; }
  const char* operator()(double) const { return "a number"; }
  const char* operator()(const std::string&) const { return "a name"; }
};

template <class Options>
void set_named(Options& options, const std::string& name, double value, const std::string& source) {
  try {
    meshreg::set_option(options, name, value);
  } catch (const meshreg::RegistrationError& error) {
    throw CliError(exit_usage, source + ": " + cli_error_text(error));
  }
}

// The type held by the option's current value picks the route. A named choice takes the text as it
// stands; a flag or number is first read into a double, a flag as 1.0 or 0.0, and goes through
// set_named.
template <class Options>
void set_text(Options& options, const std::string& stage, const std::string& name,
              const std::string& text, const std::string& source) {
  const OptionField<Options>* field = find_field<Options>(name);
  // An option that exists but is not offered gets the same message as a name the table lacks, and
  // the list of known names omits it too.
  if (field == nullptr || !offered_on_command_line(field->name)) {
    throw CliError(exit_usage, source + ": unknown option '" + stage + "." + name +
                                   "'; known options: " + known_names<Options>(stage) + ".");
  }
  // The option's own value says how its text reads.
  const OptionValue current = meshreg::option_value(options, name);
  if (std::holds_alternative<std::string>(current)) {
    try {
      meshreg::set_option_value(options, name, text);
    } catch (const meshreg::RegistrationError& error) {
      throw CliError(exit_usage, source + ": " + cli_error_text(error));
    }
    return;
  }
  double value = 0.0;
  if (!std::visit(TextReading{text, value}, current)) {
    throw CliError(exit_usage, source + ": " + stage + "." + name + " must be " +
                                   std::visit(ExpectedText(), current) + "; got '" + text + "'.");
  }
  set_named(options, name, value, source);
}

template <class Options>
nlohmann::json stage_json(const Options& options, bool with_threads) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& field : meshreg::option_fields<Options>()) {
    if (!offered_on_command_line(field.name)) continue;
    if (!with_threads && std::strcmp(field.name, "threads") == 0) continue;
    // Building the JSON from the alternative actually held keeps its type: a flag is written as
    // true, not 1.
    object[field.name] = std::visit([](const auto& v) { return nlohmann::json(v); },
                                    meshreg::option_value(options, field.name));
  }
  return object;
}

template <class Options>
void append_arguments(const Options& options, const std::string& stage,
                      std::vector<std::string>& arguments) {
  for (const auto& field : meshreg::option_fields<Options>()) {
    if (!offered_on_command_line(field.name)) continue;
    const std::string text = option_text(meshreg::option_value(options, field.name));
    // Name and value share one argument, as in --rigid.iterations=50, so a value that starts with
    // a minus sign cannot be mistaken for a flag.
    arguments.push_back("--" + stage + "." + field.name + "=" + text);
  }
}

// Strings and booleans go through set_text as if typed, numbers go to set_named without a detour
// through text, and null, arrays and nested objects are refused. Options the object does not
// mention keep their values.
template <class Options>
void apply_stage_object(Options& options, const std::string& stage, const nlohmann::json& object,
                        const std::string& source) {
  if (!object.is_object())
    throw CliError(exit_usage, source + ": \"" + stage + "\" must be an object of options.");
  for (const auto& [name, value] : object.items()) {
    const OptionField<Options>* known = find_field<Options>(name);
    // Testing known first keeps option_value from being asked for a name that is not in the table.
    const bool takes_name =
        known && std::holds_alternative<std::string>(meshreg::option_value(options, name));
    if (value.is_string() || takes_name) {
      if (!value.is_string() && known && offered_on_command_line(known->name)) {
        throw CliError(exit_usage,
                       source + ": " + stage + "." + name + " must be a name in quotes; got " +
                           value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                           ".");
      }
      // A value that is not a string gets this far only for a named choice that is not offered,
      // and set_text rejects that option before it looks at the text.
      set_text(options, stage, name, value.is_string() ? value.template get<std::string>() : "",
               source);
    } else if (value.is_boolean()) {
      // As text, a boolean given to a numeric option fails with that option's own message, such as
      // "must be a whole number; got 'true'".
      set_text(options, stage, name, value.template get<bool>() ? "true" : "false", source);
    } else if (value.is_number()) {
      const OptionField<Options>* field = find_field<Options>(name);
      if (field == nullptr || !offered_on_command_line(field->name)) {
        // set_text tests this same condition first, so the call throws and set_named below is not
        // reached with an unknown name.
        set_text(options, stage, name, "", source);  // reports the unknown name
      }
      set_named(options, name, value.template get<double>(), source + ", \"" + stage + "\"");
    } else {
      throw CliError(exit_usage,
                     source + ": " + stage + "." + name + " must be a number or true/false; got " +
                         value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                         ".");
    }
  }
}

}  // namespace

// Tries 15, 16 and then 17 significant digits and stops at the first text that reads back equal.
// 0.1 is done at 15, while the sum 0.1 + 0.2 reads back as 0.3 at 15 and 16 and needs
// 0.30000000000000004. Seventeen digits identify any finite double, so no test follows the loop.
std::string number_text(double value) {
  // to_chars with a precision writes what printf's %.*g would, several times faster: the
  // outputs hold hundreds of thousands of numbers.
  char text[64];
  char* end = text;
  for (int digits = 15; digits <= 17; ++digits) {
    // The longest result has 24 characters, as in -1.7976931348623157e+308, so the buffer cannot
    // run out.
    end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits).ptr;
    double back = 0.0;
    std::from_chars(text, end, back);
    if (back == value) break;
  }
  return std::string(text, end);
}

std::string option_text(const OptionValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using Value = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<Value, std::string>) {
          // A bool has to be caught ahead of the last branch, which would write it as 1 or 0.
          return v;
        } else if constexpr (std::is_same_v<Value, bool>) {
          return v ? "true" : "false";
        } else {
          return number_text(static_cast<double>(v));
        }
      },
      value);
}

const char* stage_name(Stage stage) {
  switch (stage) {
    case Stage::rigid:
      return "rigid";
    case Stage::nonrigid:
      return "nonrigid";
    default:
      return "both";
  }
}

// Comparing with the opposite stage makes Stage::both satisfy this test and runs_nonrigid alike.
bool runs_rigid(Stage stage) {
  return stage != Stage::nonrigid;
}
bool runs_nonrigid(Stage stage) {
  return stage != Stage::rigid;
}

// The one gate for input, name lists, JSON and arguments, so an option hidden here disappears from
// all of them together. strcmp is needed because == would compare pointers.
bool offered_on_command_line(const char* option_name) {
  return std::strcmp(option_name, "verbose") != 0;
}

nlohmann::json options_json(const EngineSettings& settings, bool with_threads) {
  return {{"rigid", stage_json(settings.rigid, with_threads)},
          {"nonrigid", stage_json(settings.nonrigid, with_threads)}};
}

std::vector<std::string> settings_arguments(const EngineSettings& settings) {
  std::vector<std::string> arguments = {"--stage", stage_name(settings.stage)};
  append_arguments(settings.rigid, "rigid", arguments);
  append_arguments(settings.nonrigid, "nonrigid", arguments);
  return arguments;
}

void set_option_text(EngineSettings& settings, const std::string& stage, const std::string& name,
                     const std::string& text, const std::string& source) {
  if (stage == "rigid")
    set_text(settings.rigid, stage, name, text, source);
  else if (stage == "nonrigid")
    set_text(settings.nonrigid, stage, name, text, source);
  else
    throw CliError(exit_usage, source + ": unknown stage '" + stage +
                                   "'; options belong to \"rigid\" or \"nonrigid\".");
}

void apply_options_file(EngineSettings& settings, const std::string& path) {
  const std::string source = "options file '" + path + "'";
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw CliError(exit_input, "Cannot read " + source + ": " + std::strerror(errno));
  std::ostringstream text;
  // An empty file leaves the text empty, which then fails below as invalid JSON, not as a read
  // error.
  text << stream.rdbuf();
  if (stream.bad()) throw CliError(exit_input, "Cannot read " + source + ".");
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::parse_error& error) {
    throw CliError(exit_usage, source + " is not valid JSON: " + error.what());
  }
  if (!document.is_object()) {
    throw CliError(exit_usage,
                   source + " must hold one JSON object: {\"rigid\": {...}, \"nonrigid\": {...}}.");
  }
  // A stage the file leaves out keeps the options it had.
  for (const auto& [stage, object] : document.items()) {
    if (stage == "rigid")
      apply_stage_object(settings.rigid, stage, object, source);
    else if (stage == "nonrigid")
      apply_stage_object(settings.nonrigid, stage, object, source);
    else
      throw CliError(exit_usage, source + ": unknown key \"" + stage +
                                     "\"; the file holds \"rigid\" and \"nonrigid\" objects.");
  }
}

}  // namespace meshreg::cli
