// The second look at an ambiguous global start: the rounds from the runner-up pose replace the
// first choice only when they end clearly closer to the target.

#include "meshreg/engine/rigid/rival_start.h"

#include <gtest/gtest.h>

#include <vector>

#include "mesh_fixtures.h"
#include "meshreg/engine/prepared_target.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "message_capture.h"
#include "registration_fixtures.h"

namespace meshreg {
namespace {

using testing::diagonal;
using testing::has_warning;
using testing::mean_distance;
using testing::moved;
using testing::quiet_rigid;
using testing::similarity;

// Makes a result with a stop reason and a single round, so that ended_closer can be tried on
// chosen shares and distances without running a registration.
RegistrationResult ended(StopReason reason, double share, double rms) {
  RegistrationResult result;
  result.stop_reason = reason;
  IterationRecord last;
  last.iteration = 7;
  last.inlier_share = share;
  last.rms = rms;
  result.iterations.push_back(last);
  return result;
}

TEST(RivalStart, KeepsTheRivalOnlyWhenItEndsClearlyCloser) {
  const StopReason ok = StopReason::converged;
  const StopReason failed = StopReason::failed;
  struct Case {
    const char* what;
    RegistrationResult rival;
    RegistrationResult chosen;
    bool closer;
  };
  // With about equal shares the distance decides: 0.011 / 0.032 is about a third and wins, 0.027 /
  // 0.03 = 0.9 is not clear enough. A share lower by 0.2 loses even at a thirtieth of the
  // distance. In the exact case 2e-7 is again a third of 6e-7, but both lie far below the 1e-4
  // passed in. A failed run loses whatever its numbers, and a rival without rounds has none to
  // compare.
  const std::vector<Case> cases = {
      {"same share, a third of the distance", ended(ok, 0.87, 0.011), ended(ok, 0.88, 0.032), true},
      {"same share, nine tenths of the distance", ended(ok, 0.9, 0.027), ended(ok, 0.9, 0.03),
       false},
      {"clearly less explained", ended(ok, 0.7, 0.001), ended(ok, 0.9, 0.03), false},
      {"clearly more explained, no farther", ended(ok, 0.95, 0.03), ended(ok, 0.8, 0.03), true},
      {"clearly more explained, but farther", ended(ok, 0.95, 0.05), ended(ok, 0.8, 0.03), false},
      {"both exact: rounding only", ended(ok, 1.0, 2e-7), ended(ok, 1.0, 6e-7), false},
      {"the rival failed", ended(failed, 1.0, 0.001), ended(ok, 0.5, 0.1), false},
      {"the first choice failed", ended(ok, 0.5, 0.1), ended(failed, 1.0, 0.001), true},
      {"the rival ran no round", RegistrationResult{}, ended(ok, 0.5, 0.1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ended_closer(c.rival, c.chosen, 1e-4), c.closer) << c.what;
}

// A lopsided closed surface, and the floating copy turned half-way round: the local rounds from
// there settle in a wrong pose, while the rounds from (nearly) the inverse turn find the target.
struct FlippedCase {
  // Members are initialised in the order they are declared, and the later ones are built from
  // those above them, so this order must be kept.
  testing::Surface sphere = testing::icosphere(3);
  VertexMatrix target = testing::lopsided(sphere);
  Eigen::Matrix4d flip =
      similarity(180, Eigen::Vector3d(0.2, 1, 0.1), 1.0, Eigen::Vector3d(0.3, -0.1, 0.2));
  VertexMatrix floating = moved(target, flip);
  PreparedTarget prepared{target, sphere.faces};
  // Nearly undoes the flip (3 degrees off): the rounds from it converge onto the target.
  RivalStart back{
      similarity(3, Eigen::Vector3d(1, 0, 0), 1.0, Eigen::Vector3d::Zero()) * flip.inverse(), 180.0,
      "the start pose is ambiguous (as the stage says it)"};
  RivalStart away{similarity(90, Eigen::Vector3d(0, 0, 1), 1.0, Eigen::Vector3d::Zero()), 90.0,
                  "the start pose is ambiguous (as the stage says it)"};

  // Switches off the global start and the centroid alignment, so that the rounds begin at exactly
  // the vertices they are given. Otherwise these stages could change the start pose that the tests
  // set up.
  RigidOptions local() const {
    RigidOptions options = quiet_rigid();
    options.global_start = false;
    options.align_centroids = false;
    return options;
  }
};

TEST(RivalStart, TheRoundsFromABetterRivalReplaceAWrongFirstChoice) {
  const FlippedCase c;
  const RegistrationResult wrong =
      register_rigid(c.floating, c.sphere.faces, c.prepared, c.local());
  // The first choice has to be clearly wrong, by more than 5% of the diagonal, or there would be
  // nothing for the rival to replace.
  ASSERT_GT(mean_distance(wrong.vertices, c.target) / diagonal(c.target), 0.05);

  testing::MessageCapture messages;
  std::vector<int> seen;
  // Returning true lets the rounds go on; the callback only collects their numbers.
  const IterationCallback callback = [&](const IterationRecord& record, const VertexMatrix&) {
    seen.push_back(record.iteration);
    return true;
  };
  const RegistrationResult kept = keep_closer_start(wrong, c.back, c.floating, c.sphere.faces,
                                                    c.prepared, quiet_rigid(), callback, &messages);
  EXPECT_LT(mean_distance(kept.vertices, c.target) / diagonal(c.target), 1e-3);
  // Its transformation takes the vertices as given (not the rival's start) onto the result.
  EXPECT_LT(
      mean_distance(moved(c.floating, kept.transformation), kept.vertices) / diagonal(c.target),
      1e-5);
  // Guards the two indexed reads below. The ambiguity warning comes first and the note about the
  // replacement second; that note must also reach the message sink.
  ASSERT_GE(kept.warnings.size(), 2u);
  EXPECT_EQ(kept.warnings[0], c.back.warning);
  EXPECT_NE(kept.warnings[1].find("ended closer to the target"), std::string::npos);
  EXPECT_NE(messages.text().find("ended closer to the target"), std::string::npos);
  // The callback saw the rival's rounds numbered on from the first choice's.
  ASSERT_FALSE(seen.empty());
  // If the first choice ran 12 rounds, the rival's first is number 13 and its last is 12 plus the
  // rounds in kept, which holds the rival's rounds only.
  EXPECT_EQ(seen.front(), static_cast<int>(wrong.iterations.size()) + 1);
  EXPECT_EQ(seen.back(), static_cast<int>(wrong.iterations.size() + kept.iterations.size()));
}

TEST(RivalStart, AFirstChoiceAsGoodOrBetterStaysAsItWas) {
  const FlippedCase c;
  // Placing the copy with the good pose first leaves it about 3 degrees off, near enough for the
  // local rounds to find the target. The rival offered below is a quarter turn away and should not
  // win.
  const VertexMatrix placed = moved(c.floating, c.back.pose);
  const RegistrationResult good = register_rigid(placed, c.sphere.faces, c.prepared, c.local());
  testing::MessageCapture messages;
  const RegistrationResult kept = keep_closer_start(good, c.away, placed, c.sphere.faces,
                                                    c.prepared, quiet_rigid(), {}, &messages);
  EXPECT_EQ(kept.vertices, good.vertices);
  // Warnings equal to those of the first choice mean that not even the rival's ambiguity warning
  // was added.
  EXPECT_EQ(kept.warnings, good.warnings);
  EXPECT_TRUE(messages.messages().empty());
}

TEST(RivalStart, ARunTheCallerStoppedIsNotTriedAgain) {
  const FlippedCase c;
  int calls = 0;
  const IterationCallback stop_at_two = [&](const IterationRecord&, const VertexMatrix&) {
    // The first call returns true and the second false, so the run ends in its second round.
    return ++calls < 2;
  };
  const RegistrationResult stopped =
      register_rigid(c.floating, c.sphere.faces, c.prepared, c.local(), stop_at_two);
  ASSERT_EQ(stopped.stop_reason, StopReason::stopped_by_caller);
  // The rival offered is the one that wins in the earlier test, so only the stop reason can hold
  // it back. The same callback is passed again: a count still at 2 shows that no further round was
  // reported.
  const RegistrationResult kept = keep_closer_start(
      stopped, c.back, c.floating, c.sphere.faces, c.prepared, quiet_rigid(), stop_at_two, nullptr);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(kept.vertices, stopped.vertices);
}

}  // namespace
}  // namespace meshreg
