#include "meshreg/engine/global_start/global_start.h"

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <tuple>
#include <utility>
#include <vector>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/core/threads.h"
#include "meshreg/engine/global_start/surface_sample.h"
#include "meshreg/engine/rigid/point_to_point_step.h"
#include "meshreg/modules/pose_fit/similarity_coordinates.h"
#include "meshreg/spatial/nearest_neighbour_index.h"

namespace meshreg {
namespace {

// Normals this close to each other (cosine) make a pair an inlier of the ranking.
constexpr double normal_agreement = 0.5;
// A pose with about the same inlier share must fit this much tighter to count as better.
constexpr double rms_margin = 0.9;

Eigen::Matrix4d inverse_similarity(const Eigen::Matrix4d& s) {
  Eigen::Matrix4d inverse = Eigen::Matrix4d::Identity();
  inverse.topLeftCorner<3, 3>() = s.topLeftCorner<3, 3>().inverse();
  inverse.topRightCorner<3, 1>() = -inverse.topLeftCorner<3, 3>() * s.topRightCorner<3, 1>();
  return inverse;
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// How well a pose explains both samples: the symmetric inlier share, and the RMS distance of
// the inlier pairs from each other's tangent planes. The share ranks; where two shares are about
// equal (as on a surface that looks nearly the same in both poses) the tighter fit decides.
// Distances below `resolution` (a tenth of the inlier distance) count as equal.
struct StartScore {
  double share = 0.0;
  double rms = std::numeric_limits<double>::infinity();
  double resolution = 0.0;
  // The share of the target's area that lies on the floating surface, counted from both sides
  // (floating inliers times the floating area, target inliers times the target area; the smaller
  // count, over the target's area). Unlike the symmetric share it does not fall when much of the
  // floating surface has no counterpart on a partial target, and a floating surface shrunk into
  // the region the target covers loses area on its side of the count.
  double overlap = 0.0;
};

// The score with the overlap share in the place of the symmetric share, so that the comparisons
// below rank by it.
StartScore by_overlap(StartScore score) {
  score.share = score.overlap;
  return score;
}

bool clearly_better(const StartScore& a, const StartScore& b, double share_margin,
                    double tighter = rms_margin) {
  if (a.share > b.share + share_margin) return true;
  return a.share >= b.share - share_margin &&
         a.rms + a.resolution < tighter * (b.rms + b.resolution);
}

bool comparable(const StartScore& a, const StartScore& b, double share_margin) {
  return a.share >= b.share - share_margin &&
         rms_margin * (a.rms + a.resolution) <= b.rms + b.resolution;
}

// Median distance of the points of a sample to their nearest other point (the index holds the
// sample and searches two neighbours, the first being the point itself).
double typical_spacing(NearestNeighbourIndex<3>& index, const PointFeatures& sample) {
  index.set_neighbour_count(2);
  index.set_query_points(sample);
  index.find_neighbours();
  std::vector<double> spacing(static_cast<size_t>(sample.rows()));
  for (Eigen::Index r = 0; r < sample.rows(); ++r)
    spacing[static_cast<size_t>(r)] = std::sqrt(index.neighbour_distances()(r, 1));
  return median_of(spacing);
}

// Cheap symmetric rounds between two fixed samples: both k-d trees are built once, the floating
// one in the floating sample's own coordinates (target points are taken there by the inverse of
// the current pose).
class StartRefiner {
 public:
  // `rim`: the target's rim vertices (any number, also none).
  // `area_ratio`: the floating surface's area over the target's, at the floating features' pose.
  StartRefiner(PointFeatures floating, PointFeatures target, const PointFeatures& rim, bool scaling,
               double area_ratio)
      : floating_(std::move(floating)),
        target_(std::move(target)),
        scaling_(scaling),
        area_ratio_(area_ratio) {
    target_index_.set_reference_points(target_);
    floating_index_.set_reference_points(floating_);
    // The inlier distance of the ranking: one and a half times the typical spacing of the
    // coarser sample, so that a well placed surface counts as a whole however coarse the samples
    // (the floating sample's spacing as it stands, which the start poses keep about).
    const double target_spacing = typical_spacing(target_index_, target_);
    inlier_distance_ = 1.5 * std::max(target_spacing, typical_spacing(floating_index_, floating_));
    // A sample point stands for the surface around it: within a spacing of the rim, a floating
    // point matched to it may lie beyond the rim, where the target has no surface.
    target_flags_ = WeightVector::Ones(target_.rows());
    if (rim.rows() > 0) {
      NearestNeighbourIndex<3> rim_index;
      rim_index.set_neighbour_count(1);
      rim_index.set_reference_points(rim);
      rim_index.set_query_points(target_);
      rim_index.find_neighbours();
      for (Eigen::Index r = 0; r < target_.rows(); ++r) {
        if (std::sqrt(rim_index.neighbour_distances()(r, 0)) <= target_spacing)
          target_flags_[r] = 0.0f;
      }
    }
    target_index_.set_neighbour_count(1);
    floating_index_.set_neighbour_count(1);
  }
  StartRefiner(const StartRefiner&) = delete;
  StartRefiner& operator=(const StartRefiner&) = delete;

  // Where the causes of skipped fits are counted.
  void count_skipped_fits(RepeatedWarnings& skipped) { skipped_ = &skipped; }

  // Refines the pose `s` by `rounds` rounds and returns its score there.
  StartScore refine(Eigen::Matrix4d& s, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      match(s);
      if (!fit(s)) return StartScore();
    }
    match(s);
    return score();
  }

  // Refines the pose until a round moves no sample point by more than `tolerance` (in frame
  // units) or `rounds` rounds have run.
  void polish(Eigen::Matrix4d& s, int rounds, double tolerance) {
    for (int round = 0; round < rounds; ++round) {
      const Eigen::Matrix4d before = s;
      match(s);
      if (!fit(s)) return;
      double shift = 0.0;
      for (Eigen::Index r = 0; r < floating_.rows(); ++r) {
        const Eigen::Vector4d p(floating_(r, 0), floating_(r, 1), floating_(r, 2), 1.0);
        shift = std::max(shift, ((s - before) * p).norm());
      }
      if (shift <= tolerance) return;
    }
  }

  // Whether the fits also fit a scale (they keep it where it is otherwise).
  void set_scaling(bool scaling) { scaling_ = scaling; }

  const PointFeatures& floating() const { return floating_; }
  const PointFeatures& target() const { return target_; }

 private:
  struct Pair {
    Eigen::Index floating;
    Eigen::Index target;
    double distance;
    double plane_distance;  // from the tangent plane of the partner surface's point
    double agreement;       // cosine of the normals
    bool from_floating;
  };

  // Nearest partners in both directions at pose `s`.
  void match(const Eigen::Matrix4d& s) {
    scale_ = similarity_scale(s.topLeftCorner<3, 3>());
    apply_similarity(floating_, s, moved_);
    target_index_.set_query_points(moved_);
    target_index_.find_neighbours();
    apply_similarity(target_, inverse_similarity(s), pulled_back_);
    floating_index_.set_query_points(pulled_back_);
    floating_index_.find_neighbours();
    pairs_.clear();
    for (Eigen::Index i = 0; i < moved_.rows(); ++i)
      add_pair(i, target_index_.neighbour_indices()(i, 0), true);
    for (Eigen::Index j = 0; j < target_.rows(); ++j)
      add_pair(floating_index_.neighbour_indices()(j, 0), j, false);
  }

  void add_pair(Eigen::Index i, Eigen::Index j, bool from_floating) {
    const Eigen::Vector3d a = moved_.row(i).head<3>().cast<double>().transpose();
    const Eigen::Vector3d b = target_.row(j).head<3>().cast<double>().transpose();
    const double agreement =
        moved_.row(i).tail<3>().cast<double>().dot(target_.row(j).tail<3>().cast<double>());
    // The plane of the point on the other surface: the target's for floating points, and the
    // reverse; it does not depend on where the samples happen to fall on the surfaces.
    const Eigen::Vector3d normal = from_floating
                                       ? target_.row(j).tail<3>().cast<double>().transpose()
                                       : moved_.row(i).tail<3>().cast<double>().transpose();
    pairs_.push_back({i, j, (a - b).norm(), std::abs(normal.dot(a - b)), agreement, from_floating});
  }

  // One weighted similarity fit of the pairs: Tukey's biweight at three times the median distance
  // of the pairs whose normals agree, times that agreement; each direction weighs one half.
  bool fit(Eigen::Matrix4d& s) {
    std::vector<double> distances;
    for (const Pair& p : pairs_)
      if (p.agreement > 0.0) distances.push_back(p.distance);
    if (distances.size() < 7) return false;
    const double cutoff = 3.0 * median_of(distances);
    if (!(cutoff > 0.0)) return false;
    const Eigen::Index count = static_cast<Eigen::Index>(pairs_.size());
    a_.resize(count, 6);
    b_.resize(count, 6);
    w_.resize(count);
    const double floating_share = 0.5 / static_cast<double>(moved_.rows());
    const double target_share = 0.5 / static_cast<double>(target_.rows());
    Eigen::Index used = 0;
    double total = 0.0;
    for (Eigen::Index k = 0; k < count; ++k) {
      const Pair& p = pairs_[static_cast<size_t>(k)];
      a_.row(k) = moved_.row(p.floating);
      b_.row(k) = target_.row(p.target);
      double w = 0.0;
      if (p.agreement > 0.0 && p.distance < cutoff &&
          (!p.from_floating || target_flags_[p.target] > 0.0f)) {
        const double u = p.distance / cutoff;
        w = (1.0 - u * u) * (1.0 - u * u) * p.agreement *
            (p.from_floating ? floating_share : target_share);
      }
      w_[k] = static_cast<float>(w);
      used += w > 0.0 ? 1 : 0;
      total += w;
    }
    if (used < 7 || !(total > 0.0)) return false;
    w_ /= static_cast<float>(total);
    // A skipped fit (its cause counted) leaves the pose where it is, and the rounds go on.
    RigidStepFit fit;
    fit_point_to_point({a_, a_, b_, w_, 0}, scaling_, fit);
    if (!fit.skipped.empty() && skipped_)
      skipped_->add("a fit of the start search was skipped: " + fit.skipped);
    const Eigen::Matrix4d& step = fit.step;
    if (!usable_similarity(step)) return false;
    s = step * s;
    return true;
  }

  StartScore score() const {
    double floating_inliers = 0.0;
    double target_inliers = 0.0;
    double squares = 0.0;
    for (const Pair& p : pairs_) {
      const bool inlier = p.distance < inlier_distance_ && p.agreement > normal_agreement &&
                          (!p.from_floating || target_flags_[p.target] > 0.0f);
      if (!inlier) continue;
      (p.from_floating ? floating_inliers : target_inliers) += 1.0;
      squares += p.plane_distance * p.plane_distance;
    }
    StartScore result;
    const double floating_share = floating_inliers / static_cast<double>(floating_.rows());
    const double target_share = target_inliers / static_cast<double>(target_.rows());
    result.share = 0.5 * (floating_share + target_share);
    result.overlap = std::min(floating_share * area_ratio_ * scale_ * scale_, target_share);
    const double inliers = floating_inliers + target_inliers;
    result.rms = inliers > 0.0 ? std::sqrt(squares / inliers) : inlier_distance_;
    result.resolution = 0.1 * inlier_distance_;
    return result;
  }

  PointFeatures floating_;
  PointFeatures target_;
  WeightVector target_flags_;
  bool scaling_;
  double area_ratio_;
  double scale_ = 1.0;  // of the pose last matched
  NearestNeighbourIndex<3> target_index_;
  NearestNeighbourIndex<3> floating_index_;
  double inlier_distance_ = 0.0;
  PointFeatures moved_;
  PointFeatures pulled_back_;
  std::vector<Pair> pairs_;
  PointFeatures a_;
  PointFeatures b_;
  WeightVector w_;
  RepeatedWarnings* skipped_ = nullptr;
};

// One refiner per worker thread, each made from the same samples, so any of them refines a pose
// to the same bits: the start poses and scale trials run as independent tasks, each on one thread
// with the refiner of its worker.
class RefinerCopies {
 public:
  RefinerCopies(PointFeatures floating, PointFeatures target, const PointFeatures& rim,
                bool scaling, double area_ratio)
      : floating_(std::move(floating)),
        target_(std::move(target)),
        rim_(rim),
        scaling_(scaling),
        area_ratio_(area_ratio),
        copies_(static_cast<size_t>(std::max(1, thread_count()))) {}

  // The refiner of `worker` (0 .. thread_count() - 1 as it was at construction), made on first
  // use; different workers may ask at the same time.
  StartRefiner& of(int worker) {
    std::unique_ptr<StartRefiner>& copy = copies_.at(static_cast<size_t>(worker));
    if (!copy)
      copy = std::make_unique<StartRefiner>(floating_, target_, rim_, scaling_, area_ratio_);
    copy->set_scaling(scaling_);
    return *copy;
  }

  // Whether the fits of every copy also fit a scale.
  void set_scaling(bool scaling) { scaling_ = scaling; }

  // Where the causes of the copies' skipped fits are counted, in task order (refine_in_parallel).
  void count_skipped_fits(RepeatedWarnings& skipped) { skipped_ = &skipped; }
  RepeatedWarnings* skipped_fits() const { return skipped_; }

  const PointFeatures& floating() const { return floating_; }
  const PointFeatures& target() const { return target_; }

 private:
  const PointFeatures floating_;
  const PointFeatures target_;
  const PointFeatures& rim_;
  bool scaling_;
  double area_ratio_;
  std::vector<std::unique_ptr<StartRefiner>> copies_;
  RepeatedWarnings* skipped_ = nullptr;
};

// Calls task(t, refiner) for every t in [0, count) as independent tasks, each on one thread (its
// own passes stay on that thread) with the refiner of that thread.
// The causes of skipped fits are counted per task and then added up in task order, so that they
// read the same on every thread count.
template <class Task>
void refine_in_parallel(size_t count, RefinerCopies& refiners, Task&& task) {
  std::vector<RepeatedWarnings> skipped(count);
  for_each_task(static_cast<int64_t>(count), [&](int64_t t, int worker) {
    const ScopedThreadCount one_thread(1);
    StartRefiner& refiner = refiners.of(worker);
    refiner.count_skipped_fits(skipped[static_cast<size_t>(t)]);
    task(static_cast<size_t>(t), refiner);
  });
  if (RepeatedWarnings* total = refiners.skipped_fits()) {
    for (const RepeatedWarnings& task_skipped : skipped) total->add_all(task_skipped);
  }
}

struct Moments {
  Eigen::Vector3d centroid;
  Eigen::Matrix3d axes;  // principal axes, largest spread first, a proper rotation
  double spread;         // mean squared distance from the centroid
};

Moments moments_of(const PointFeatures& sample) {
  Moments m;
  const Eigen::MatrixXd p = sample.leftCols<3>().cast<double>();
  m.centroid = p.colwise().mean().transpose();
  const Eigen::MatrixXd centred = p.rowwise() - m.centroid.transpose();
  const Eigen::Matrix3d covariance =
      centred.transpose() * centred / static_cast<double>(std::max<Eigen::Index>(1, p.rows()));
  m.spread = covariance.trace();
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(covariance);
  // Eigen lists eigenvalues in increasing order.
  m.axes = solver.eigenvectors().rowwise().reverse();
  if (m.axes.determinant() < 0.0) m.axes.col(2) *= -1.0;
  return m;
}

struct Start {
  Eigen::Matrix4d pose;
  StartScore score;
  bool current;
  Eigen::Matrix4d initial = Eigen::Matrix4d::Identity();   // the pose before any round
  Eigen::Matrix4d rescaled = Eigen::Matrix4d::Identity();  // the scale step it kept
};

// Where the pose `pose` puts the floating centroid `from_centroid`.
Eigen::Vector3d centre_of(const Eigen::Matrix4d& pose, const Eigen::Vector3d& from_centroid) {
  return pose.topLeftCorner<3, 3>() * from_centroid + pose.topRightCorner<3, 1>();
}

// Scaling by `factor` about `centre`.
Eigen::Matrix4d scaling_about(double factor, const Eigen::Vector3d& centre) {
  Eigen::Matrix4d about = Eigen::Matrix4d::Identity();
  about.topLeftCorner<3, 3>() *= factor;
  about.topRightCorner<3, 1>() = (1.0 - factor) * centre;
  return about;
}

// The start the search settles on: the current pose stays unless another explains clearly more,
// or about as much at half the distance (the sample rounds converge slowly from a pose that is
// already close, so a small advantage in distance does not overturn it).
size_t choose_start(const std::vector<Start>& finalists, const GlobalStartSettings& settings) {
  size_t best = 0;
  for (size_t f = 1; f < finalists.size(); ++f) {
    const bool current = finalists[best].current;
    if (clearly_better(finalists[f].score, finalists[best].score,
                       current ? settings.keep_margin : 0.0, current ? 0.5 : rms_margin))
      best = f;
  }
  return best;
}

struct Trial {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  Eigen::Matrix4d about = Eigen::Matrix4d::Identity();  // the scale step it took
  StartScore score;
};

// `pose` scaled by `factor` about `centre`, refined by the rounds of `refiner` until it settles (a
// move below `tolerance`), and scored by the symmetric share, or by the overlap share when
// `overlap`.
Trial scale_trial(const Eigen::Matrix4d& pose, const Eigen::Vector3d& centre, double factor,
                  StartRefiner& refiner, const GlobalStartSettings& settings, double tolerance,
                  bool overlap) {
  Trial trial;
  trial.about = scaling_about(factor, centre);
  trial.pose = trial.about * pose;
  refiner.refine(trial.pose, settings.fine_rounds);
  refiner.polish(trial.pose, settings.polish_rounds, tolerance);
  const StartScore plain = refiner.refine(trial.pose, 0);
  trial.score = overlap ? by_overlap(plain) : plain;
  return trial;
}

// The trial of `trials[first .. first + count)` that scores clearly best, the earliest of equals
// (`pose` unchanged when none scores at all).
Trial best_trial(const Eigen::Matrix4d& pose, const std::vector<Trial>& trials, size_t first,
                 size_t count) {
  Trial best;
  best.pose = pose;
  best.score.share = -1.0;
  for (size_t t = first; t < first + count; ++t) {
    if (clearly_better(trials[t].score, best.score, 0.0)) best = trials[t];
  }
  return best;
}

// Tries every start of `starts` at every factor of `factors` (about where its pose puts
// `from_centroid`), all trials as independent tasks, and leaves each start at its best trial:
// pose, scale step and score.
void settle_scale_trials(std::vector<Start>& starts, const std::vector<double>& factors,
                         const Eigen::Vector3d& from_centroid, RefinerCopies& refiners,
                         const GlobalStartSettings& settings, double tolerance, bool overlap) {
  std::vector<Trial> trials(starts.size() * factors.size());
  refine_in_parallel(trials.size(), refiners, [&](size_t t, StartRefiner& refiner) {
    const Start& start = starts[t / factors.size()];
    trials[t] = scale_trial(start.pose, centre_of(start.pose, from_centroid),
                            factors[t % factors.size()], refiner, settings, tolerance, overlap);
  });
  for (size_t s = 0; s < starts.size(); ++s) {
    const Trial best = best_trial(starts[s].pose, trials, s * factors.size(), factors.size());
    starts[s].pose = best.pose;
    starts[s].rescaled = best.about;
    starts[s].score = best.score;
  }
}

// Tries every start of `starts` at every scale factor of `ladder` with the scale held: the cheap
// rounds settle each trial, the trial with the highest overlap share goes on to the fine rounds,
// and each start is left there with its overlap score. Both refiner sets must have scaling
// switched off.
void settle_at_fixed_scales(std::vector<Start>& starts, const std::vector<double>& ladder,
                            const Eigen::Vector3d& from_centroid, RefinerCopies& coarse,
                            RefinerCopies& fine, const GlobalStartSettings& settings,
                            double tolerance) {
  settle_scale_trials(starts, ladder, from_centroid, coarse, settings, tolerance, true);
  refine_in_parallel(starts.size(), fine, [&](size_t s, StartRefiner& refiner) {
    Start& start = starts[s];
    refiner.refine(start.pose, settings.fine_rounds);
    refiner.polish(start.pose, settings.polish_rounds, tolerance);
    start.score = by_overlap(refiner.refine(start.pose, 0));
  });
}

}  // namespace

const std::vector<Eigen::Matrix3d>& icosahedral_rotations() {
  static const std::vector<Eigen::Matrix3d> rotations = [] {
    // Generated by a fifth turn about a vertex (0, 1, phi) and a half turn about the z axis, both
    // of the icosahedron with vertices (0, +-1, +-phi) and their cyclic permutations.
    const double phi = (1.0 + std::sqrt(5.0)) / 2.0;
    const Eigen::Matrix3d fifth =
        Eigen::AngleAxisd(2.0 * M_PI / 5.0, Eigen::Vector3d(0, 1, phi).normalized())
            .toRotationMatrix();
    const Eigen::Matrix3d half = Eigen::Vector3d(-1, -1, 1).asDiagonal();
    std::vector<Eigen::Matrix3d> group = {Eigen::Matrix3d::Identity()};
    for (size_t next = 0; next < group.size(); ++next) {
      for (const Eigen::Matrix3d& generator : {fifth, half}) {
        const Eigen::Matrix3d product = generator * group[next];
        const bool known = std::any_of(group.begin(), group.end(), [&](const Eigen::Matrix3d& g) {
          return (g - product).cwiseAbs().maxCoeff() < 1e-9;
        });
        if (!known) group.push_back(product);
      }
    }
    return group;
  }();
  return rotations;
}

double rotation_angle_between(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
  const Eigen::Matrix3d ra = a.topLeftCorner<3, 3>() / similarity_scale(a.topLeftCorner<3, 3>());
  const Eigen::Matrix3d rb = b.topLeftCorner<3, 3>() / similarity_scale(b.topLeftCorner<3, 3>());
  const double cosine = ((ra.transpose() * rb).trace() - 1.0) / 2.0;
  return std::acos(std::clamp(cosine, -1.0, 1.0)) * 180.0 / M_PI;
}

namespace {

// The target's rim vertices: its rows flagged 0.
PointFeatures rim_of(const PointFeatures& target, const WeightVector& target_flags) {
  std::vector<Eigen::Index> rim_rows;
  for (Eigen::Index r = 0; r < target.rows(); ++r)
    if (!(target_flags[r] > 0.0f)) rim_rows.push_back(r);
  return sample_rows(target, rim_rows);
}

PointFeatures sample_of(const PointFeatures& features, Eigen::Index count) {
  return sample_rows(features, spread_sample(features, count));
}

// The coarse and the fine samples of both surfaces, each drawn on a thread of its own: every
// draw is a serial pass over a whole surface, and they do not depend on each other.
struct Samples {
  PointFeatures coarse_floating;
  PointFeatures coarse_target;
  PointFeatures fine_floating;
  PointFeatures fine_target;
};

Samples samples_of(const PointFeatures& floating, const PointFeatures& target,
                   const GlobalStartSettings& settings) {
  Samples samples;
  const std::array<std::tuple<const PointFeatures*, Eigen::Index, PointFeatures*>, 4> draws{{
      {&floating, settings.coarse_floating_samples, &samples.coarse_floating},
      {&target, settings.coarse_target_samples, &samples.coarse_target},
      {&floating, settings.fine_floating_samples, &samples.fine_floating},
      {&target, settings.fine_target_samples, &samples.fine_target},
  }};
  for_each_task(static_cast<int64_t>(draws.size()), [&](int64_t d, int) {
    const ScopedThreadCount one_thread(1);
    const auto& [features, count, sample] = draws[static_cast<size_t>(d)];
    *sample = sample_of(*features, count);
  });
  return samples;
}

// Start poses: the current one, then every icosahedral rotation between the principal axes
// with centroids on each other and spreads matched.
std::vector<Start> start_poses(const Moments& from, const Moments& to, bool scaling) {
  const double scale =
      scaling && from.spread > 0.0 && to.spread > 0.0 ? std::sqrt(to.spread / from.spread) : 1.0;
  std::vector<Start> starts = {
      {Eigen::Matrix4d::Identity(), StartScore(), true, Eigen::Matrix4d::Identity()}};
  for (const Eigen::Matrix3d& g : icosahedral_rotations()) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    const Eigen::Matrix3d rotation = to.axes * g * from.axes.transpose();
    pose.topLeftCorner<3, 3>() = scale * rotation;
    pose.topRightCorner<3, 1>() = to.centroid - scale * rotation * from.centroid;
    starts.push_back({pose, StartScore(), false, pose});
  }
  return starts;
}

// The current pose (back at the identity) and the best distinct others, which go on to the fine
// rounds.
std::vector<Start> finalists_of(const std::vector<Start>& starts,
                                const GlobalStartSettings& settings) {
  std::vector<size_t> order(starts.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return starts[a].score.share > starts[b].score.share;
  });
  std::vector<Start> finalists = {starts[0]};
  for (const size_t index : order) {
    if (static_cast<int>(finalists.size()) > settings.finalists) break;
    const Start& candidate = starts[index];
    if (candidate.current) continue;
    const bool distinct = std::all_of(finalists.begin(), finalists.end(), [&](const Start& f) {
      return rotation_angle_between(f.pose, candidate.pose) > 20.0;
    });
    if (distinct) finalists.push_back(candidate);
  }
  finalists[0].pose = Eigen::Matrix4d::Identity();
  return finalists;
}

// A best start with a symmetric share below partial_share may be wrong because much of one
// surface has no counterpart on the other (a partial target): the symmetric share then counts
// the floating points beyond the target against the right pose, and scaled rounds shrink the
// floating surface into the region the target covers. The finalists are then tried again: at more
// scales, each held fixed while the rounds settle (the rigid stage fits the scale afterwards),
// ranked by the overlap share; a pose found so replaces the first choice when its overlap share
// is clearly higher. Returns whether it did (`finalists` and `best` are then its own).
bool choose_partial_overlap(std::vector<Start>& finalists, size_t& best,
                            std::vector<Start> partial_finalists,
                            const Eigen::Vector3d& from_centroid, RefinerCopies& coarse,
                            RefinerCopies& fine, const GlobalStartSettings& settings,
                            double tolerance) {
  if (!(finalists[best].score.share < settings.partial_share)) return false;
  std::vector<double> ladder = {1.0};
  if (settings.scaling) {
    for (int step = 1; step <= settings.partial_scale_steps; ++step) {
      ladder.push_back(std::pow(settings.scale_step, step));
      ladder.push_back(std::pow(settings.scale_step, -step));
    }
  }
  coarse.set_scaling(false);
  fine.set_scaling(false);
  settle_at_fixed_scales(partial_finalists, ladder, from_centroid, coarse, fine, settings,
                         tolerance);
  const size_t partial_best = choose_start(partial_finalists, settings);
  if (!clearly_better(partial_finalists[partial_best].score, by_overlap(finalists[best].score),
                      settings.keep_margin, 0.5))
    return false;
  finalists.swap(partial_finalists);
  best = partial_best;
  return true;
}

// The chosen start's pose and score, and the best of the other finalists far from it.
void describe_choice(const std::vector<Start>& finalists, size_t best,
                     const GlobalStartSettings& settings, GlobalStartResult& result) {
  // The full rounds refine a pose better than the sample rounds, which slide slowly along smooth
  // surfaces and may settle a little off, in a place the full rounds then keep. A current pose
  // that the sample rounds turned only a little is in the right basin already: it goes on as
  // given, with the scale step it kept. Every other choice goes on as the sample rounds left it.
  const Start& chosen = finalists[best];
  const bool barely_turned =
      chosen.current &&
      rotation_angle_between(chosen.pose, Eigen::Matrix4d::Identity()) < settings.keep_degrees;
  result.transformation = barely_turned ? chosen.rescaled : chosen.pose;
  result.score = finalists[best].score.share;
  for (size_t f = 0; f < finalists.size(); ++f) {
    if (f == best) continue;
    const double angle = rotation_angle_between(finalists[f].pose, finalists[best].pose);
    if (angle > 60.0 && finalists[f].score.share > result.rival_score) {
      result.rival_score = finalists[f].score.share;
      result.rival_degrees = angle;
      result.rival_transformation = finalists[f].pose;
      result.ambiguous =
          comparable(finalists[f].score, finalists[best].score, settings.keep_margin);
    }
  }
}

}  // namespace

GlobalStartResult find_global_start(const PointFeatures& floating, const PointFeatures& target,
                                    const WeightVector& target_flags, double area_ratio,
                                    const GlobalStartSettings& settings) {
  GlobalStartResult result;
  const PointFeatures rim = rim_of(target, target_flags);
  Samples samples = samples_of(floating, target, settings);
  RefinerCopies coarse(std::move(samples.coarse_floating), std::move(samples.coarse_target), rim,
                       settings.scaling, area_ratio);
  RefinerCopies fine(std::move(samples.fine_floating), std::move(samples.fine_target), rim,
                     settings.scaling, area_ratio);
  coarse.count_skipped_fits(result.skipped_fits);
  fine.count_skipped_fits(result.skipped_fits);

  const Moments from = moments_of(fine.floating());
  std::vector<Start> starts = start_poses(from, moments_of(fine.target()), settings.scaling);
  result.starts = static_cast<int>(starts.size());
  refine_in_parallel(starts.size(), coarse, [&](size_t s, StartRefiner& refiner) {
    starts[s].score = refiner.refine(starts[s].pose, settings.coarse_rounds);
  });

  std::vector<Start> finalists = finalists_of(starts, settings);
  const std::vector<Start> partial_finalists = finalists;
  const double extent = (fine.floating().leftCols<3>().colwise().maxCoeff() -
                         fine.floating().leftCols<3>().colwise().minCoeff())
                            .cast<double>()
                            .norm();
  // Matched spreads give the wrong scale when one surface covers only part of the other (a cut
  // target spreads less): with scaling, every finalist is also tried larger and smaller, about
  // its centre, and keeps the scale that explains most. Local rounds converge slowly (linearly),
  // more so when one surface must slide along a partial other, and a pose that is still sliding
  // scores below a wrong one that has settled: every trial is refined until it settles before
  // the trials, and then the finalists, are compared.
  std::vector<double> factors = {1.0};
  if (settings.scaling) factors = {1.0, settings.scale_step, 1.0 / settings.scale_step};
  settle_scale_trials(finalists, factors, from.centroid, fine, settings,
                      settings.polish_tolerance * extent, false);

  size_t best = choose_start(finalists, settings);
  result.partial_overlap =
      choose_partial_overlap(finalists, best, partial_finalists, from.centroid, coarse, fine,
                             settings, settings.polish_tolerance * extent);
  describe_choice(finalists, best, settings, result);
  return result;
}

}  // namespace meshreg
