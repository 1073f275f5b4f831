// Where the time of one rigid round goes, phase by phase, on 1 thread and on more: the tree over
// the floating points, the push and pull 6-D searches, the rest of the symmetric match (affinities,
// fusion, averages), the inlier weights and the similarity fit, on the scene of rigid_peers (the
// target prepared once, the template in its frame, as the engine's rounds see them). Each phase
// is timed as the fastest of the repetitions; "speed-up" is the one-thread time over this one.
//
// Usage: round_phases [--size 100000] [--threads 1,2,4,8,15] [--repeat 5]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "comma_list.h"
#include "meshreg/core/threads.h"
#include "meshreg/engine/correspondence_round.h"
#include "meshreg/engine/prepared_target.h"
#include "meshreg/modules/match_trust/inlier_weight_estimator.h"
#include "meshreg/modules/point_match/affinity_rows.h"
#include "meshreg/modules/point_match/correspondence_filter.h"
#include "meshreg/modules/point_match/point_matching.h"
#include "meshreg/modules/pose_fit/rigid_fitter.h"
#include "meshreg/spatial/nearest_neighbour_index.h"
#include "rigid_scenes.h"

namespace {

using namespace meshreg;
using namespace meshreg::bench;

// Fastest of `repeat` runs of `work`, in milliseconds.
double fastest_ms(int repeat, const std::function<void()>& work) {
  // Starting from infinity lets the first run replace it whatever its time. With no runs at all
  // the infinity would be returned, which is why main raises the repeat count to at least 1.
  double best = std::numeric_limits<double>::infinity();
  for (int r = 0; r < repeat; ++r) {
    // The steady clock does not jump when the system time is set, so a difference of two readings
    // is a true duration.
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t size = 100000;
  std::vector<int> thread_counts{1, 2, 4, 8, 15};
  int repeat = 5;
  // Arguments are read as pairs of flag and value. A last flag without a value ends the loop
  // unread, and an unknown flag is skipped together with its value.
  for (int a = 1; a + 1 < argc; a += 2) {
    const std::string flag = argv[a];
    if (flag == "--size") size = std::atoll(argv[a + 1]);
    if (flag == "--threads") {
      // A list given by the user replaces the default counts instead of adding to them.
      thread_counts.clear();
      for (const int64_t t : comma_numbers(argv[a + 1]))
        thread_counts.push_back(static_cast<int>(t));
    }
    if (flag == "--repeat") repeat = std::max(1, std::atoi(argv[a + 1]));
  }
  const RigidScene scene = make_rigid_scene(size);
  const PreparedTarget target(scene.target_vertices, scene.target_faces);
  const PointFeatures floating =
      features_in_frame(scene.floating_vertices, scene.floating_faces, target.frame());
  // A flag of 1 for each floating point, so no point is marked down before the match.
  const WeightVector flags = WeightVector::Ones(floating.rows());
  // One neighbour count for the separate searches, the whole match and the filters. The rest of
  // the match is found by subtraction, so the parts must do the same amount of work as the whole.
  const int k = 3;

  // The names are tied to the timings by position alone: entry p labels the p-th push_back into
  // row below, so a phase added, removed or moved must change in both places. The five names with
  // a leading dash are steps of "rest of the match" and are not to be added to it.
  const char* phases[] = {"floating tree",
                          "push search",
                          "pull search",
                          "rest of the match",
                          "- push affinities",
                          "- pull affinities",
                          "- both rows normalised",
                          "- pull rows transposed",
                          "- rows fused, normalised, averaged",
                          "inlier weights",
                          "similarity fit",
                          "whole round"};
  std::vector<std::vector<double>> times;
  for (const int threads : thread_counts) {
    // Lives to the end of the loop body, so one thread count holds for all phases of this column.
    const ScopedThreadCount count(threads);
    std::vector<double> row;
    // Rebuilt in the memory of the tree before, as the rounds rebuild the floating points' tree.
    NearestNeighbourIndex<6> rebuilt;
    row.push_back(fastest_ms(repeat, [&] { rebuilt.set_reference_points(floating); }));
    NearestNeighbourIndex<6> push;
    push.set_neighbour_count(k);
    // The push search looks up floating points in the target's prepared tree, so no tree build
    // enters its time. Tree and queries are set outside the timed lambda, which holds the search
    // alone.
    push.set_reference_tree(target.tree());
    push.set_query_points(floating);
    row.push_back(fastest_ms(repeat, [&] { push.find_neighbours(); }));
    NearestNeighbourIndex<6> pull;
    pull.set_neighbour_count(k);
    // The pull search goes the other way: target points look up their neighbours among the
    // floating points. That tree is built here, outside the timing, because the first phase has
    // measured it already.
    pull.set_reference_points(floating);
    pull.set_query_points(target.features());
    row.push_back(fastest_ms(repeat, [&] { pull.find_neighbours(); }));

    MatchSettings match;
    match.neighbour_count = k;
    PointMatcher matcher;
    PointFeatures corresponding;
    WeightVector corresponding_flags;
    // Besides giving the time of the whole match, these runs fill corresponding and
    // corresponding_flags, which the inlier weights and the similarity fit below take as input.
    const double whole_match = fastest_ms(repeat, [&] {
      matcher.match(floating, flags, target.features(), target.flags(), match, corresponding,
                    corresponding_flags, target.tree());
    });
    // What remains after the tree and the two searches: 40 ms for the match with 5, 12 and 14 ms
    // for the parts leaves 9 ms. The four minima come from separate runs, so noise could push a
    // small remainder below zero, and it is cut off there.
    row.push_back(std::max(0.0, whole_match - row[0] - row[1] - row[2]));

    // The steps of the rest of the match, on filters that have searched once.
    CorrespondenceFilter push_filter;
    push_filter.set_parameters(k, 0.9f);
    // The affinities stay unnormalised here because normalise_rows is timed as a step of its own
    // below.
    push_filter.set_normalise_affinities(false);
    push_filter.set_floating_input(floating, flags);
    push_filter.set_target_input(target.features(), target.flags());
    push_filter.set_target_tree(target.tree());
    push_filter.update();
    CorrespondenceFilter pull_filter;
    pull_filter.set_parameters(k, 0.9f);
    pull_filter.set_normalise_affinities(false);
    // The roles are swapped for the pull direction: target points are the floating input, so the
    // rows of this filter belong to target points.
    pull_filter.set_floating_input(target.features(), target.flags());
    pull_filter.set_target_input(floating, flags);
    pull_filter.update();
    row.push_back(fastest_ms(repeat, [&] { push_filter.compute_affinities(); }));
    row.push_back(fastest_ms(repeat, [&] { pull_filter.compute_affinities(); }));
    AffinityRows push_rows, pull_rows, transposed, fused;
    // The rows of the last repetition stay in push_rows and pull_rows, and the transposition and
    // the fusion below read them, so this phase has to run first.
    row.push_back(fastest_ms(repeat, [&] {
      normalise_rows(push_filter.affinity_rows(), push_rows);
      normalise_rows(pull_filter.affinity_rows(), pull_rows);
    }));
    RelistSpace space;
    // Pull rows are listed by target point, push rows by floating point. Transposing brings the
    // pull rows to one row per floating point, the row count passed here, so that both can be
    // fused row by row.
    row.push_back(
        fastest_ms(repeat, [&] { transpose_rows(pull_rows, floating.rows(), transposed, space); }));
    WeightVector pull_flags, pulled, averaged_flags;
    PointFeatures averaged;
    // Carries the floating flags over to the target points through the pull rows. It is prepared
    // outside the timing, as an input of the averages.
    multiply_affinity_values(pull_rows, flags, pull_flags);
    RowAverages averages;
    averages.features = &target.features();
    averages.averaged_features = &averaged;
    // The averages work through pointers, so the matrices and vectors named here must outlive the
    // timed calls. Inputs and outputs pair up by position: the target's flags go to averaged_flags
    // and pull_flags to pulled.
    averages.values = {&target.flags(), &pull_flags};
    averages.averaged_values = {&averaged_flags, &pulled};
    row.push_back(
        fastest_ms(repeat, [&] { sum_normalise_average(push_rows, transposed, fused, averages); }));

    WeightVector weights;
    // A new estimator in each repetition puts its construction and setup into the time. The
    // weights it leaves behind feed the fit below.
    row.push_back(fastest_ms(repeat, [&] {
      InlierWeightEstimator estimator;
      estimator.set_inputs(floating, corresponding, corresponding_flags);
      estimator.set_output(weights);
      estimator.set_parameters(3.0f, true);
      estimator.update();
    }));
    row.push_back(fastest_ms(repeat, [&] {
      // The fit is handed a copy, so floating stays the same for all repetitions and for later
      // phases and thread counts. The copy is part of the measured time.
      PointFeatures moved = floating;
      RigidFitter fitter;
      fitter.set_input_data(corresponding, weights);
      fitter.set_floating_features(moved);
      fitter.set_parameters(true);
      fitter.update();
    }));
    // The round object is kept across repetitions, while the fitter is made anew in each. It runs
    // with default settings rather than the values set above, and it is measured directly, so this
    // row need not equal the sum of the phases.
    CorrespondenceRound round;
    CorrespondenceSettings settings;
    row.push_back(fastest_ms(repeat, [&] {
      round.update(floating, flags, target, settings);
      PointFeatures moved = floating;
      RigidFitter fitter;
      fitter.set_input_data(round.corresponding(), round.weights());
      fitter.set_floating_features(moved);
      fitter.set_parameters(true);
      fitter.update();
    }));
    times.push_back(row);
  }

  std::printf("%lld points, fastest of %d, milliseconds (speed-up against the first column)\n\n",
              static_cast<long long>(floating.rows()), repeat);
  std::printf("| phase |");
  for (const int threads : thread_counts)
    std::printf(" %d thread%s |", threads, threads == 1 ? "" : "s");
  std::printf("\n|---|");
  for (size_t t = 0; t < thread_counts.size(); ++t) std::printf("---:|");
  std::printf("\n");
  for (size_t p = 0; p < std::size(phases); ++p) {
    std::printf("| %s |", phases[p]);
    for (size_t t = 0; t < thread_counts.size(); ++t) {
      // The base is the first thread count of the list: 12 ms there and 3 ms here print as 4.0x.
      // With --threads 4,8 the speed-up is therefore against 4 threads, not against one.
      std::printf(" %.2f (%.1fx) |", times[t][p], times[0][p] / times[t][p]);
    }
    std::printf("\n");
  }
  return 0;
}
