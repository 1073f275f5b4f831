#include "meshreg/engine/result_fields.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "meshreg/engine/record_fields.h"

namespace meshreg {
namespace {

// The MATLAB statistics struct holds the record's columns and the summary side by side, so a
// summary field named like a column (inlier_share) must carry a MATLAB name of its own.
TEST(ResultFields, NamesAreUniqueBesideTheRecordColumnsInEveryHost) {
  std::set<std::string> matlab, others;
  for (const RecordField& field : record_fields()) matlab.insert(field.name);
  for (const ResultField& field : result_fields()) {
    EXPECT_TRUE(matlab.insert(matlab_name(field)).second) << field.name;
    EXPECT_TRUE(others.insert(field.name).second) << field.name;
    EXPECT_GT(std::string(field.description).size(), 10u) << field.name;
  }
}

std::string text_of(const ResultValue& value) {
  if (const auto* text = std::get_if<const char*>(&value)) return *text;
  if (const auto* text = std::get_if<OptionalText>(&value)) return *text->text;
  return "";
}

// Each field reads the result it is given, in place: the failure is absent (empty) until a stage
// fails, then holds its words; the warnings are the result's own list.
TEST(ResultFields, ValuesReadTheGivenResult) {
  RegistrationResult result;
  const auto field = [](const char* name) {
    for (const ResultField& f : result_fields())
      if (std::string(f.name) == name) return f;
    ADD_FAILURE() << name;
    return result_fields().front();
  };
  EXPECT_EQ(text_of(field("failure").value(result)), "");
  result.stop_reason = StopReason::failed;
  result.inlier_share = 0.25;
  result.warnings = {"a", "no usable correspondences"};
  result.failure = "no usable correspondences";
  EXPECT_EQ(text_of(field("stop_reason").value(result)), "failed");
  EXPECT_EQ(std::get<double>(field("inlier_share").value(result)), 0.25);
  EXPECT_EQ(std::get<const std::vector<std::string>*>(field("warnings").value(result)),
            &result.warnings);
  EXPECT_EQ(text_of(field("failure").value(result)), "no usable correspondences");
  EXPECT_STREQ(matlab_name(field("inlier_share")), "final_inlier_share");
  EXPECT_STREQ(matlab_name(field("failure")), "failure");
}

}  // namespace
}  // namespace meshreg
