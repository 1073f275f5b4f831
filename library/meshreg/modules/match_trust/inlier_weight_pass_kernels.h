// The passes of inlier_weight_passes.cpp, compiled there once for each instruction set it picks
// from at run time (each time inside a namespace of its own), hence no include guard. Uses the
// types and constants defined before the inclusion: ExpDoubles, the double vector the
// exponentials are taken on (four or eight lanes), and ExpLongs, its integer twin.
// INLIER_KERNELS_WIDE selects the 256-bit gather instruction for the table, INLIER_KERNELS_512
// the conversions between eight floats and eight doubles and the table read by scalar loads.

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

// Lanes of exponentials in one vector.
constexpr int exp_lanes = static_cast<int>(sizeof(ExpDoubles) / sizeof(double));

// The table entries 2^(i/128) for the indices i (bits & 127) of the lanes of N vectors.
template <int N>
INLIER_INLINE void table_entries(const ExpLongs (&bits)[N], ExpDoubles (&entries)[N]) {
  const double* const table = powers_of_two;
#if defined(INLIER_KERNELS_512)
  // Scalar loads beat the gather instruction (microcoded on some processors). The indices go
  // through memory: the empty asm statement, which may change them there, keeps GCC from
  // extracting them lane by lane instead, which costs more.
  int64_t at[N][exp_lanes];
  INLIER_UNROLL
  for (int i = 0; i < N; ++i) {
    const ExpLongs index = bits[i] & 127;
    std::memcpy(at[i], &index, sizeof at[i]);
  }
  asm("" : "+m"(at));
  INLIER_UNROLL
  for (int i = 0; i < N; ++i) {
    const int64_t* const a = at[i];
    entries[i] = ExpDoubles{table[a[0]], table[a[1]], table[a[2]], table[a[3]],
                            table[a[4]], table[a[5]], table[a[6]], table[a[7]]};
  }
#elif defined(INLIER_KERNELS_WIDE)
  INLIER_UNROLL
  for (int i = 0; i < N; ++i) {
    entries[i] = _mm256_i64gather_pd(table, bits_as<__m256i>(bits[i] & 127), 8);
  }
#else
  INLIER_UNROLL
  for (int i = 0; i < N; ++i) {
    const ExpLongs index = bits[i] & 127;
    entries[i] = ExpDoubles{table[index[0]], table[index[1]], table[index[2]], table[index[3]]};
  }
#endif
}

// y = factor e^x for the lanes of N vectors x: e^x within about one unit in the last place, then
// times the factor (rounded once more, as std::exp(x) * factor is). Every step is taken for all N
// vectors before the next: their work interleaves, so that one vector's latencies do not hold up
// the next.
template <int N, bool Clamp = true>
INLIER_INLINE void scaled_exponentials_of(const ExpDoubles (&x_in)[N], ExpDoubles factor,
                                          ExpDoubles (&y)[N]) {
  ExpDoubles x[N], t[N], k[N], f[N], series[N], base[N];
  ExpLongs bits[N];
  INLIER_UNROLL
  for (int i = 0; i < N; ++i) {
    x[i] = Clamp ? (x_in[i] > lowest ? x_in[i] : ExpDoubles{} + lowest) : x_in[i];
  }
  INLIER_UNROLL
  for (int i = 0; i < N; ++i) t[i] = x[i] * scale_to_steps + shifter;
  INLIER_UNROLL
  for (int i = 0; i < N; ++i) bits[i] = bits_as<ExpLongs>(t[i]);
  table_entries(bits, base);
  INLIER_UNROLL
  for (int i = 0; i < N; ++i) k[i] = t[i] - shifter;
  INLIER_UNROLL
  for (int i = 0; i < N; ++i) f[i] = (x[i] - k[i] * step_high) - k[i] * step_low;
  INLIER_UNROLL
  for (int i = 0; i < N; ++i) {
    const ExpDoubles f2 = f[i] * f[i];
    const ExpDoubles low_terms = f2 * (0.5 + f[i] * (1.0 / 6.0));
    const ExpDoubles high_terms = (f2 * f2) * (1.0 / 24.0 + f[i] * (1.0 / 120.0));
    series[i] = f[i] + (low_terms + high_terms);  // e^f - 1
  }
  INLIER_UNROLL
  for (int i = 0; i < N; ++i) {
    const ExpLongs step = (bits[i] & ~int64_t{127}) << 45;
    base[i] = bits_as<ExpDoubles>(bits_as<ExpLongs>(base[i]) + step);
  }
  INLIER_UNROLL
  for (int i = 0; i < N; ++i) y[i] = (base[i] + base[i] * series[i]) * factor;
}

// y = factor e^x for `count` arguments, exp_lanes at a time.
INLIER_INLINE void scaled_exponentials_body(const double* x, double* y, int64_t count,
                                            double factor) {
  for (int64_t i = 0; i < count; i += exp_lanes) {
    ExpDoubles in = ExpDoubles{} + lowest;
    const int64_t n = count - i < exp_lanes ? count - i : exp_lanes;
    for (int64_t l = 0; l < n; ++l) in[l] = x[i + l];
    ExpDoubles out[1];
    scaled_exponentials_of<1>({in}, ExpDoubles{} + factor, out);
    for (int64_t l = 0; l < n; ++l) y[i + l] = out[0][l];
  }
}

INLIER_INLINE Floats load(const float* p) {
  Floats v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
INLIER_INLINE void store(float* p, Floats v) {
  std::memcpy(p, &v, sizeof v);
}

#if defined(INLIER_KERNELS_512)
// Eight floats as eight doubles, and back (rounded to nearest).
INLIER_INLINE ExpDoubles widen(Floats v) {
  return __builtin_convertvector(v, ExpDoubles);
}
INLIER_INLINE Floats narrow(ExpDoubles v) {
  return __builtin_convertvector(v, Floats);
}
#else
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
#endif

// The normal factors 0.5 d + 0.5 of eight dot products d, in double, rounded to single.
INLIER_INLINE Floats normal_factors(Floats dot) {
#if defined(INLIER_KERNELS_512)
  return narrow(widen(dot) * 0.5 + 0.5);
#else
  return narrow(widen(low_half(dot)) * splat(0.5) + splat(0.5),
                widen(high_half(dot)) * splat(0.5) + splat(0.5));
#endif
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
  const Floats m = normal_factors(dot);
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
  ExpDoubles factor;    // the density factor c
  ExpDoubles variance;  // -0.5 / sigma^2, the factor of the residual in the exponent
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

// Groups of eight pairs whose exponentials a reweighting step takes together: two on AVX2 and
// AVX-512, whose vectors of exponents (four and two) then interleave their latencies (more
// groups spill registers), one in the baseline code.
#if defined(INLIER_KERNELS_512) || defined(INLIER_KERNELS_WIDE)
constexpr int groups_per_step = 2;
#else
constexpr int groups_per_step = 1;
#endif

// The single-precision inlier densities float(c e^x), x = -0.5 r / sigma^2, of G groups of eight
// residuals. Residuals beyond 400 sigma^2 (exponents below -200) count as 400 sigma^2: their
// densities are 0 in single precision either way.
template <int G>
INLIER_INLINE void inlier_densities(const PassState& k, const Floats (&r)[G], Floats (&inlier)[G]) {
  constexpr int per_group = lanes / exp_lanes;  // vectors of exponents per group
  ExpDoubles x[G * per_group], y[G * per_group];
  INLIER_UNROLL
  for (int g = 0; g < G; ++g) {
    const Floats clamped = r[g] < k.residual_limit ? r[g] : k.residual_limit;
#if defined(INLIER_KERNELS_512)
    x[g] = widen(clamped) * k.variance;
#else
    x[2 * g] = widen(low_half(clamped)) * k.variance;
    x[2 * g + 1] = widen(high_half(clamped)) * k.variance;
#endif
  }
  scaled_exponentials_of<G * per_group, false>(x, k.factor, y);
  INLIER_UNROLL
  for (int g = 0; g < G; ++g) {
#if defined(INLIER_KERNELS_512)
    inlier[g] = narrow(y[g]);
#else
    inlier[g] = narrow(y[2 * g], y[2 * g + 1]);
#endif
  }
}

// One reweighting pass for G groups of eight pairs from r, w (and m, the normal factors, in the
// last pass); the groups' sums are added in order.
template <int G, bool InLanes, bool Underflows>
INLIER_INLINE void reweight_groups(const PassState& k, const float* r_at, const float* m_at,
                                   float* w_at, Accumulators<InLanes>& sum) {
  Floats r[G], inlier[G];
  INLIER_UNROLL
  for (int g = 0; g < G; ++g) r[g] = load(r_at + lanes * g);
  inlier_densities(k, r, inlier);
  INLIER_UNROLL
  for (int g = 0; g < G; ++g) {
    float* const w_group = w_at + lanes * g;
    const Floats w = load(w_group);
    Floats next = inlier[g] / (inlier[g] + k.outlier) * w;
    if (Underflows) {
      float rs[lanes], ins[lanes], ws[lanes], ns[lanes];
      store(rs, r[g]);
      store(ins, inlier[g]);
      store(ws, w);
      store(ns, next);
      mend_underflows(k, rs, ins, ws, ns, lanes);
      next = load(ns);
    }
    if (m_at) {
      store(w_group, next * load(m_at + lanes * g));
    } else {
      store(w_group, next);
      sum.add(weighted(r[g], next), next, nullptr, lanes);
    }
  }
}

template <bool InLanes, bool Underflows>
INLIER_INLINE void reweight_range(const PassState& k, const float* residual, const float* factor,
                                  float* weights, int64_t begin, int64_t end, LaneSums& sums) {
  Accumulators<InLanes> sum(sums);
  int64_t j = begin;
  constexpr int step = groups_per_step * lanes;
  for (; j + step <= end; j += step) {
    reweight_groups<groups_per_step, InLanes, Underflows>(
        k, residual + j, factor ? factor + j : nullptr, weights + j, sum);
  }
  for (; j + lanes <= end; j += lanes) {
    reweight_groups<1, InLanes, Underflows>(k, residual + j, factor ? factor + j : nullptr,
                                            weights + j, sum);
  }
  if (j < end) {
    // The last, shorter group padded with pairs of residual and weight 0, which add exactly 0
    // to every sum (after the real pairs, in order).
    const auto count = static_cast<size_t>(end - j);
    float r[lanes] = {}, m[lanes] = {}, w[lanes] = {};
    std::memcpy(r, residual + j, sizeof(float) * count);
    std::memcpy(w, weights + j, sizeof(float) * count);
    if (factor) std::memcpy(m, factor + j, sizeof(float) * count);
    reweight_groups<1, InLanes, Underflows>(k, r, factor ? m : nullptr, w, sum);
    std::memcpy(weights + j, w, sizeof(float) * count);
  }
  sum.store_to(sums);
}

INLIER_INLINE void reweight_pass_body(const PassConstants& constants, const float* residual,
                                      const float* factor, float* weights, int64_t begin,
                                      int64_t end, bool in_lanes, LaneSums& sums) {
  PassState k;
  k.factor = ExpDoubles{} + constants.factor;
  k.variance = ExpDoubles{} + -0.5 / constants.variance;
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

void scaled_exponentials(const double* x, double* y, int64_t count, double factor) {
  scaled_exponentials_body(x, y, count, factor);
}
