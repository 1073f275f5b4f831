// The passes of inlier_weight_passes.cpp, compiled there once for the baseline instruction set
// and once for AVX2 (each time inside a namespace of its own), hence no include guard. Uses the
// types and constants defined before the inclusion; INLIER_KERNELS_WIDE selects the gather
// instruction for the table.

template <class To, class From>
INLIER_INLINE To bits_as(const From& from) {
  static_assert(sizeof(To) == sizeof(From), "same size");
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

INLIER_INLINE Doubles splat(double value) {
  return Doubles{value, value, value, value};
}
INLIER_INLINE Floats splat(float value) {
  return Floats{value, value, value, value, value, value, value, value};
}

// factor e^x for four arguments: e^x within about one unit in the last place, then times the
// factor (rounded once more, as std::exp(x) * factor is).
template <bool Clamp = true>
INLIER_INLINE Doubles scaled_exponential(Doubles x, Doubles factor) {
  const double* const table = powers_of_two;
  if (Clamp) x = x > splat(lowest) ? x : splat(lowest);
  const Doubles t = x * splat(scale_to_steps) + splat(shifter);
  const Doubles k = t - splat(shifter);
  const Doubles f = (x - k * splat(step_high)) - k * splat(step_low);
  const Doubles f2 = f * f;
  const Doubles low_terms = f2 * (splat(0.5) + f * splat(1.0 / 6.0));
  const Doubles high_terms = (f2 * f2) * (splat(1.0 / 24.0) + f * splat(1.0 / 120.0));
  const Doubles series = f + (low_terms + high_terms);  // e^f - 1
  const Longs bits = bits_as<Longs>(t);
  const Longs index = bits & 127;
  Doubles base;
#if defined(INLIER_KERNELS_WIDE)
  base = _mm256_i64gather_pd(table, bits_as<__m256i>(index), 8);
#else
  base = Doubles{table[index[0]], table[index[1]], table[index[2]], table[index[3]]};
#endif
  const Longs step = (bits & ~int64_t{127}) << 45;
  base = bits_as<Doubles>(bits_as<Longs>(base) + step);
  return (base + base * series) * factor;
}

INLIER_INLINE Floats load(const float* p) {
  Floats v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
INLIER_INLINE void store(float* p, Floats v) {
  std::memcpy(p, &v, sizeof v);
}

INLIER_INLINE HalfFloats low_half(Floats v) {
  return __builtin_shufflevector(v, v, 0, 1, 2, 3);
}
INLIER_INLINE HalfFloats high_half(Floats v) {
  return __builtin_shufflevector(v, v, 4, 5, 6, 7);
}
INLIER_INLINE Doubles widen(HalfFloats v) {
  return __builtin_convertvector(v, Doubles);
}
INLIER_INLINE Floats narrow(Doubles low, Doubles high) {
  const HalfFloats a = __builtin_convertvector(low, HalfFloats);
  const HalfFloats b = __builtin_convertvector(high, HalfFloats);
  return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}

// r w where w is not 0, else 0 (an infinite residual without weight adds nothing).
INLIER_INLINE Floats weighted(Floats r, Floats w) {
  return w != splat(0.0f) ? r * w : splat(0.0f);
}

// Running sums of a range, kept in registers: lane l of each vector is lane l of LaneSums. In
// order (InLanes false) everything goes to lane 0, pair by pair.
template <bool InLanes>
struct Accumulators {
  Floats weighted_residuals, weights, factors, residual_check;

  INLIER_INLINE explicit Accumulators(const LaneSums& sums)
      : weighted_residuals(load(sums.weighted_residuals)),
        weights(load(sums.weights)),
        factors(load(sums.factors)),
        residual_check(load(sums.residual_check)) {}
  INLIER_INLINE void store_to(LaneSums& sums) const {
    store(sums.weighted_residuals, weighted_residuals);
    store(sums.weights, weights);
    store(sums.factors, factors);
    store(sums.residual_check, residual_check);
  }

  // Adds the first `count` lanes of the vectors (the normal factors m only when given).
  INLIER_INLINE void add(Floats rw, Floats w, const Floats* m, int count) {
    if (InLanes && count == lanes) {
      weighted_residuals += rw;
      weights += w;
      if (m) factors += *m;
      return;
    }
    float a[lanes], b[lanes], c[lanes] = {};
    store(a, rw);
    store(b, w);
    if (m) store(c, *m);
    add_one_by_one(a, b, m ? c : nullptr, count);
  }

  // Vectors held as arrays here: nothing with a vector value crosses a call.
  INLIER_INLINE void add_one_by_one(const float* a, const float* b, const float* c, int count) {
    float sa[lanes], sb[lanes], sc[lanes];
    store(sa, weighted_residuals);
    store(sb, weights);
    store(sc, factors);
    for (int l = 0; l < count; ++l) {
      const int lane = InLanes ? l : 0;
      sa[lane] += a[l];
      sb[lane] += b[l];
      if (c) sc[lane] += c[l];
    }
    weighted_residuals = load(sa);
    weights = load(sb);
    factors = load(sc);
  }
};

// Reads `count` floats at p, the rest of eight as 0.
INLIER_INLINE Floats load_part(const float* p, int count) {
  if (count == lanes) return load(p);
  float buffer[lanes] = {};
  std::memcpy(buffer, p, sizeof(float) * static_cast<size_t>(count));
  return load(buffer);
}
INLIER_INLINE void store_part(float* p, Floats v, int count) {
  if (count == lanes) {
    store(p, v);
    return;
  }
  float buffer[lanes];
  store(buffer, v);
  std::memcpy(p, buffer, sizeof(float) * static_cast<size_t>(count));
}

// The first pass for pairs j .. j + count - 1 (count <= 8).
template <bool InLanes>
INLIER_INLINE void first_eight(const Features& in, float* residual, float* factor, float* weights,
                               int64_t j, int count, Accumulators<InLanes>& sum) {
  Floats r = splat(0.0f);
  for (int c = 0; c < 6; ++c) {
    const Floats d =
        load_part(in.corresponding[c] + j, count) - load_part(in.floating[c] + j, count);
    r = c == 0 ? d * d : r + d * d;
  }
  const Floats flags = load_part(in.flags + j, count);
  sum.residual_check += r * splat(0.0f);
  store_part(residual + j, r, count);
  store_part(weights + j, flags, count);
  if (!factor) {
    sum.add(weighted(r, flags), flags, nullptr, count);
    return;
  }
  Floats products[3];
  for (int c = 0; c < 3; ++c) {
    products[c] =
        load_part(in.floating[3 + c] + j, count) * load_part(in.corresponding[3 + c] + j, count);
  }
  const Floats dot = (products[0] + products[1]) + products[2];
  const Floats m = narrow(widen(low_half(dot)) * splat(0.5) + splat(0.5),
                          widen(high_half(dot)) * splat(0.5) + splat(0.5));
  store_part(factor + j, m, count);
  sum.add(weighted(r, flags), flags, &m, count);
}

template <bool InLanes>
INLIER_INLINE void first_pass_range(const Features& in, float* residual, float* factor,
                                    float* weights, int64_t begin, int64_t end, LaneSums& sums) {
  Accumulators<InLanes> sum(sums);
  int64_t j = begin;
  for (; j + lanes <= end; j += lanes) first_eight(in, residual, factor, weights, j, lanes, sum);
  if (j < end) {
    first_eight(in, residual, factor, weights, j, static_cast<int>(end - j), sum);
  }
  sum.store_to(sums);
}

INLIER_INLINE void first_pass_body(const Features& in, float* residual, float* factor,
                                   float* weights, int64_t begin, int64_t end, bool in_lanes,
                                   LaneSums& sums) {
  if (in_lanes) {
    first_pass_range<true>(in, residual, factor, weights, begin, end, sums);
  } else {
    first_pass_range<false>(in, residual, factor, weights, begin, end, sums);
  }
}

// What one reweighting pass needs besides the arrays.
struct PassState {
  Doubles factor;  // the density factor c
  Doubles variance;
  Floats residual_limit;
  Floats outlier;
  double outlier_exponent;
  double variance_scalar;
};

// Both densities can underflow single precision (a large kappa and a far pair): the common factor
// c cancels, so the probability follows from the difference of the exponents. A pair without
// weight keeps it.
__attribute__((noinline)) void mend_underflows(const PassState& k, const float* r,
                                               const float* inlier, const float* w, float* next,
                                               int count) {
  for (int l = 0; l < count; ++l) {
    if (inlier[l] != 0.0f) continue;
    if (w[l] == 0.0f) {
      next[l] = w[l];
      continue;
    }
    const double x = -0.5 * static_cast<double>(r[l]) / k.variance_scalar;
    const float q = static_cast<float>(1.0 / (1.0 + std::exp(k.outlier_exponent - x)));
    next[l] = q * w[l];
  }
}

// One reweighting pass for the eight pairs at r, w (and m, the normal factors, in the last pass).
template <bool InLanes, bool Underflows>
INLIER_INLINE void reweight_eight(const PassState& k, const float* r_at, const float* m_at,
                                  float* w_at, Accumulators<InLanes>& sum) {
  // Residuals beyond 400 sigma^2 (exponents below -200) count as 400 sigma^2: their densities are
  // 0 in single precision either way.
  const Floats r = load(r_at);
  const Floats w = load(w_at);
  Floats clamped = r < k.residual_limit ? r : k.residual_limit;
  const HalfFloats* halves = reinterpret_cast<const HalfFloats*>(&clamped);
  const Doubles x_low = widen(halves[0]) * k.variance;
  const Doubles x_high = widen(halves[1]) * k.variance;
  const Floats inlier = narrow(scaled_exponential<false>(x_low, k.factor),
                               scaled_exponential<false>(x_high, k.factor));
  Floats next = inlier / (inlier + k.outlier) * w;
  if (Underflows) {
    float rs[lanes], ins[lanes], ws[lanes], ns[lanes];
    store(rs, r);
    store(ins, inlier);
    store(ws, w);
    store(ns, next);
    mend_underflows(k, rs, ins, ws, ns, lanes);
    next = load(ns);
  }
  if (m_at) {
    store(w_at, next * load(m_at));
  } else {
    store(w_at, next);
    sum.add(weighted(r, next), next, nullptr, lanes);
  }
}

template <bool InLanes, bool Underflows>
INLIER_INLINE void reweight_range(const PassState& k, const float* residual, const float* factor,
                                  float* weights, int64_t begin, int64_t end, LaneSums& sums) {
  Accumulators<InLanes> sum(sums);
  int64_t j = begin;
  for (; j + lanes <= end; j += lanes) {
    reweight_eight<InLanes, Underflows>(k, residual + j, factor ? factor + j : nullptr, weights + j,
                                        sum);
  }
  if (j < end) {
    // The last, shorter group padded with pairs of residual and weight 0, which add exactly 0
    // to every sum (after the real pairs, in order).
    const auto count = static_cast<size_t>(end - j);
    float r[lanes] = {}, m[lanes] = {}, w[lanes] = {};
    std::memcpy(r, residual + j, sizeof(float) * count);
    std::memcpy(w, weights + j, sizeof(float) * count);
    if (factor) std::memcpy(m, factor + j, sizeof(float) * count);
    reweight_eight<InLanes, Underflows>(k, r, factor ? m : nullptr, w, sum);
    std::memcpy(weights + j, w, sizeof(float) * count);
  }
  sum.store_to(sums);
}

INLIER_INLINE void reweight_pass_body(const PassConstants& constants, const float* residual,
                                      const float* factor, float* weights, int64_t begin,
                                      int64_t end, bool in_lanes, LaneSums& sums) {
  PassState k;
  k.factor = splat(constants.factor);
  k.variance = splat(-0.5 / constants.variance);
  k.residual_limit = splat(static_cast<float>(-2.0 * lowest * constants.variance));
  k.outlier = splat(constants.outlier_density);
  k.outlier_exponent = constants.outlier_exponent;
  k.variance_scalar = constants.variance;
  const bool underflows = constants.outlier_density == 0.0f;
  if (in_lanes) {
    if (underflows) {
      reweight_range<true, true>(k, residual, factor, weights, begin, end, sums);
    } else {
      reweight_range<true, false>(k, residual, factor, weights, begin, end, sums);
    }
  } else if (underflows) {
    reweight_range<false, true>(k, residual, factor, weights, begin, end, sums);
  } else {
    reweight_range<false, false>(k, residual, factor, weights, begin, end, sums);
  }
}

void first_pass(const Features& in, float* residual, float* factor, float* weights, int64_t begin,
                int64_t end, bool in_lanes, LaneSums& sums) {
  first_pass_body(in, residual, factor, weights, begin, end, in_lanes, sums);
}

void reweight_pass(const PassConstants& k, const float* residual, const float* factor,
                   float* weights, int64_t begin, int64_t end, bool in_lanes, LaneSums& sums) {
  reweight_pass_body(k, residual, factor, weights, begin, end, in_lanes, sums);
}
