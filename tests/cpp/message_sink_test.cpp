// The library prints nothing: the modules' and the stages' lines reach the sink their caller
// gives, with their kind and source, and stay readable without one.

#include "meshreg/core/message_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/match_trust/run_match_trust.h"
#include "common/point_match/run_point_match.h"
#include "common/pose_fit/run_pose_fit.h"
#include "common/surface_warp/run_surface_warp.h"
#include "mesh_fixtures.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "meshreg/mesh/mesh_decimation.h"
#include "meshreg/modules/pose_fit/rigid_fitter.h"
#include "message_capture.h"
#include "registration_fixtures.h"

namespace meshreg {
namespace {

using testing::MessageCapture;

// Runs `body` with the process's standard output and error captured (file descriptors, so
// stdio counts too) and returns what reached them.
template <class Body>
std::string printed_by(Body body) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  body();
  // Each Get call also ends its capture and restores the stream. GoogleTest allows one capturer
  // per stream at a time, so both must run before the next printed_by.
  const std::string output = ::testing::internal::GetCapturedStdout();
  return output + ::testing::internal::GetCapturedStderr();
}

// A sphere of 162 points and its faces, as the modules take them.
struct ModuleScene {
  PointFeatures features = testing::icosphere(2, 5.0f).features;
  TriangleIndices faces = testing::icosphere(2, 5.0f).faces;
  // Members initialise in declaration order, so n has to stay below features, whose rows it
  // counts.
  Eigen::Index n = features.rows();
};

TEST(MessageSink, EveryModuleWarningReachesTheSinkWithItsSourceAndNothingIsPrinted) {
  struct Case {
    const char* source;
    std::string line;
    // A plain function pointer takes only lambdas without captures, so each case builds its whole
    // input inside its own body.
    void (*call)(MessageSink* sink);
  };
  const Case cases[] = {
      {"pose_fit",
       "Warning: input of rigid transformation expects rows to correspond with elements, not "
       "features, and to have more elements than features per element.",
       [](MessageSink* sink) {
         // Five rows of six features: 5 is not more than 6, which is the condition the expected
         // line names.
         PointFeatures floating = PointFeatures::Ones(5, 6);
         const PointFeatures corresponding = PointFeatures::Ones(5, 6);
         const WeightVector weights = WeightVector::Ones(5);
         float transformation[16];
         run_pose_fit(floating.data(), 5, corresponding.data(), weights.data(), transformation,
                      true, sink);
       }},
      {"pose_fit",
       "Warning: rigid transformation skipped: the sum of the weights is 0 or not finite; the "
       "floating features are left unchanged.",
       [](MessageSink* sink) {
         const ModuleScene s;
         PointFeatures floating = s.features;
         // With 162 rows against 6 features the size condition of the case above is met, so the
         // zero weight sum is what gets reported.
         const WeightVector weights = WeightVector::Zero(s.n);
         float transformation[16];
         run_pose_fit(floating.data(), s.n, s.features.data(), weights.data(), transformation,
                      false, sink);
       }},
      {"match_trust",
       "Warning: very low inlier weights due to surface normals. Are you sure one of the surfaces "
       "doesn't have its vertex normals flipped?",
       [](MessageSink* sink) {
         const ModuleScene s;
         PointFeatures flipped = s.features;
         // Columns 3 to 5 hold the normals. Positions stay equal, so each pair of points differs
         // only in having opposite normals.
         flipped.rightCols<3>() *= -1.0f;
         const WeightVector flags = WeightVector::Ones(s.n);
         WeightVector weights(s.n);
         run_match_trust(s.features.data(), flipped.data(), s.n, flags.data(), weights.data(), 3.0f,
                         true, sink);
       }},
      {"point_match", "corresponding flag threshold equals 1 but has to be between 0.0 and 1.0!",
       [](MessageSink* sink) {
         const ModuleScene s;
         const WeightVector flags = WeightVector::Ones(s.n);
         PointFeatures corresponding(s.n, 6);
         WeightVector corresponding_flags(s.n);
         // The 1.0f is the threshold the expected line prints as 1, so the upper bound itself
         // already draws the message.
         run_point_match(s.features.data(), s.features.data(), s.n, s.n, flags.data(), flags.data(),
                         corresponding.data(), corresponding_flags.data(), false, 3, 1.0f, true,
                         sink);
       }},
      {"surface_warp", "convert_eigen_to_openmesh skips face 4: it names a vertex more than once.",
       [](MessageSink* sink) {
         ModuleScene s;
         // Face 4 now names its first vertex again as its third, and the expected line quotes that
         // same face index. Change both together.
         s.faces(4, 2) = s.faces(4, 0);
         const WeightVector ones = WeightVector::Ones(s.n);
         PointFeatures floating = s.features;
         run_surface_warp(floating.data(), s.features.data(), s.n, s.faces.data(), s.faces.rows(),
                          ones.data(), ones.data(), 5, 3.0f, 2, 2, sink);
       }},
      {"surface_warp", "PolyMeshT::add_face: complex edge",
       [](MessageSink* sink) {
         ModuleScene s;
         s.faces.row(4) = s.faces.row(3);  // a second face along the same directed edges
         const WeightVector ones = WeightVector::Ones(s.n);
         PointFeatures floating = s.features;
         run_surface_warp(floating.data(), s.features.data(), s.n, s.faces.data(), s.faces.rows(),
                          ones.data(), ones.data(), 5, 3.0f, 2, 2, sink);
       }},
      {"mesh_decimate", "PolyMeshT::add_face: complex edge",
       [](MessageSink* sink) {
         ModuleScene s;
         // The same duplicated face as in the case above, but sent through decimate_mesh, so the
         // identical text has to arrive under the source mesh_decimate.
         s.faces.row(4) = s.faces.row(3);
         decimate_mesh(s.features.leftCols<3>(), s.faces, 100, sink);
       }},
  };
  for (const Case& c : cases) {
    // A fresh sink for each case, so the count below covers this one call.
    MessageCapture sink;
    EXPECT_EQ(printed_by([&] { c.call(&sink); }), "") << c.line;
    // Exactly one: a lost line and a repeated one both fail. The comparison is on the whole text,
    // so a reworded warning fails too, and the sink's content is shown. ASSERT leaves the test, so
    // later cases do not run after a failure here.
    ASSERT_EQ(sink.count(c.line), 1) << sink.text();
    // Further messages beside the expected one are accepted, as long as they are warnings from the
    // same source.
    for (const Message& message : sink.messages()) {
      EXPECT_EQ(message.kind, MessageKind::warning) << message.text;
      EXPECT_EQ(message.source, c.source) << message.text;
    }
    // Without a sink the same call prints nothing either.
    EXPECT_EQ(printed_by([&] { c.call(nullptr); }), "") << c.line;
  }
}

TEST(MessageSink, AModuleKeepsTheWarningsOfItsLastUpdateWithoutASink) {
  PointFeatures floating = PointFeatures::Ones(5, 6);
  const PointFeatures corresponding = PointFeatures::Ones(5, 6);
  const WeightVector weights = WeightVector::Ones(5);
  RigidFitter fitter;
  fitter.set_input_data(corresponding, weights);
  fitter.set_floating_features(floating);
  EXPECT_EQ(printed_by([&] { fitter.update(); }), "");
  // ASSERT rather than EXPECT, because the next line indexes the first message and must not run on
  // an empty list.
  ASSERT_EQ(fitter.messages().size(), 1u);
  EXPECT_EQ(fitter.messages()[0].source, "pose_fit");
  EXPECT_TRUE(fitter.skipped());

  // A fit that succeeds has nothing to say, and the warning of the update before is gone.
  const testing::Surface sphere = testing::icosphere(2);
  // Despite its name this is an unchanged copy of the target. Its 162 rows of 6 features and
  // weight sum of 162 avoid both conditions that made pose_fit warn in the cases above.
  PointFeatures moved = sphere.features;
  const WeightVector ones = WeightVector::Ones(moved.rows());
  fitter.set_input_data(sphere.features, ones);
  fitter.set_floating_features(moved);
  fitter.update();
  EXPECT_TRUE(fitter.messages().empty());
}

// The rigid stage with its start search and the non-rigid stage, on a sphere turned away from
// itself, and a target that matches little (a warning).
struct StageScene {
  // The order of these members matters: target is built from sphere, and floating from target. All
  // three share one vertex numbering, which is why sphere.faces can serve as the faces of
  // floating.
  testing::Surface sphere = testing::icosphere(3, 10.0f);
  VertexMatrix target = testing::lopsided(sphere);
  VertexMatrix floating = testing::moved(
      target, testing::similarity(40, Eigen::Vector3d(0.2, 1, 0.1), 1.0, Eigen::Vector3d::Zero()));
  // The faces index the sphere's vertices, so they also fit target: the stages get all target
  // vertices but just the faces of the cap.
  TriangleIndices cap = testing::faces_above(sphere, 0.8f);
};

TEST(MessageSink, StagesSendTheirLinesWithKindAndSourceAndPrintNothing) {
  const StageScene s;
  RigidOptions rigid;
  rigid.verbose = true;
  // The start search is what yields the single "start " note that the rigid entry expects below;
  // the non-rigid entry expects none.
  rigid.global_start = true;
  rigid.iterations = 5;
  NonrigidOptions nonrigid;
  nonrigid.verbose = true;
  nonrigid.iterations = 3;
  // One capture per stage, so that each stage's lines can be compared with its own result.
  MessageCapture rigid_messages, nonrigid_messages;
  RegistrationResult rigid_result, nonrigid_result;
  const std::string printed = printed_by([&] {
    rigid_result = register_rigid(s.floating, s.sphere.faces, s.target, s.cap, rigid, {}, nullptr,
                                  &rigid_messages);
    // Starts from the vertices the rigid stage returned, so the two calls cannot be swapped.
    nonrigid_result = register_nonrigid(rigid_result.vertices, s.sphere.faces, s.target, s.cap,
                                        nonrigid, {}, nullptr, &nonrigid_messages);
  });
  EXPECT_EQ(printed, "");

  struct Expected {
    const MessageCapture& messages;
    const RegistrationResult& result;
    // source is the short name found in message.source and at the head of progress lines; owner is
    // the longer name that opens the stage's warning texts.
    const char* source;
    const char* owner;
    bool start_note;
  };
  for (const Expected& e :
       {Expected{rigid_messages, rigid_result, "rigid", "rigid_registration", true},
        Expected{nonrigid_messages, nonrigid_result, "nonrigid", "nonrigid_registration", false}}) {
    SCOPED_TRACE(e.source);
    size_t progress = 0, notes = 0;
    std::vector<std::string> warnings;
    for (const Message& message : e.messages.messages()) {
      if (message.kind == MessageKind::warning) {
        // The modules' warnings come with their own source; the stage's carry its name.
        if (message.source == e.source) {
          const std::string prefix = std::string(e.owner) + ": warning: ";
          // rfind with position 0 can match only at the start, so it gives 0 when the text begins
          // with the prefix and npos otherwise. The ASSERT also guards the substr below:
          // "rigid_registration: warning: x" becomes "x", the form kept in result.warnings.
          ASSERT_EQ(message.text.rfind(prefix, 0), 0u) << message.text;
          warnings.push_back(message.text.substr(prefix.size()));
        }
        // Leaves before the source check below, which a module's warning would fail.
        continue;
      }
      EXPECT_EQ(message.source, e.source) << message.text;
      if (message.kind == MessageKind::progress) {
        EXPECT_EQ(message.text.rfind(std::string(e.source) + " ", 0), 0u) << message.text;
        ++progress;
      } else {
        // Whatever is neither a warning nor progress is treated as a note and must be about the
        // start.
        EXPECT_EQ(message.text.rfind("start ", 0), 0u) << message.text;
        ++notes;
      }
    }
    // Compared with the iterations recorded in the result, not with the 5 or 3 requested, so the
    // check still holds if a stage records fewer.
    EXPECT_EQ(progress, e.result.iterations.size());
    EXPECT_EQ(notes, e.start_note ? 1u : 0u);
    // Every warning of the result was sent, in order, and nothing else.
    EXPECT_EQ(warnings, e.result.warnings);
    // Without this, two empty lists would satisfy the comparison above and prove nothing.
    EXPECT_FALSE(warnings.empty());
  }
}

TEST(MessageSink, AStageWithoutASinkPrintsNothingAndKeepsItsWarnings) {
  const StageScene s;
  RigidOptions rigid;
  // Verbose stays on although there is no sink: silence with it off would say little about where
  // the lines go.
  rigid.verbose = true;
  rigid.iterations = 3;
  RegistrationResult result;
  EXPECT_EQ(printed_by([&] {
              result = register_rigid(s.floating, s.sphere.faces, s.target, s.cap, rigid);
            }),
            "");
  // The warnings must be in the result itself, since here no sink could have received them.
  EXPECT_FALSE(result.warnings.empty());
}

}  // namespace
}  // namespace meshreg
