// SPDX-License-Identifier: MIT
// Goertzel filters on float samples: the magnitudes of a stretch's spectrum
// at many frequencies at once, for the confirmed rule's measurements.
//
// Frequencies come in lanes of kLanes, each given by its coefficient
// c = 2cos(w), w in radians a sample.  Every kernel computes, lane by lane,
// the same floating-point operations in the same order, so they all give
// the same magnitudes to the bit; they differ only in how many lanes they
// keep in flight.  The recurrence s = c*s1 + (y - s2) keeps the input's
// term off the chain from one sample to the next, which is then one
// multiplication and one addition long.
#ifndef KARVEN_CONFIRM_GOERTZEL_H
#define KARVEN_CONFIRM_GOERTZEL_H

namespace karven {
namespace confirm {

constexpr int kLanes = 8;

// magnitude[j] = |sum_n y[n] exp(-i w_j n)| for j < groups * kLanes.
using goertzel_fn = void (*)(const float* y, int length, const float* coeff, int groups, float* magnitude);

// Dot products against rows of a table, for few frequencies whose rows can
// be laid out beforehand: no chain from one sample to the next, as a
// recurrence has, and the analysis window folded into the rows.  The 2n
// samples a[0..n) then b[0..n) are folded about their centre: the even
// rows are taken against a[m] + b[n - 1 - m], the odd ones against
// a[m] - b[n - 1 - m] (m < n), so that a window symmetric about the centre
// and the cosines and sines of the phase from there need half the products.
// n is at most kRowsMaxSamples.  There are `rows` rows in `low`, then as
// many in `high` (rows is 2, 4 or 6), each rows_length(n) floats, zeros
// from n: out[r] = sum_m in_r[m] * row_r[m].  Lane j sums the products of
// every kLanes-th m from j; the lanes are then added pairwise, as energy()
// adds them.  A row's sum does not depend on the other rows, but where float
// arithmetic runs at a higher precision (FLT_EVAL_METHOD 2: x87), whose
// roundings follow the registers the compiler gives out.
constexpr int kHalfRows = 6;
constexpr int kFewRows = 2;
constexpr int kRowsMaxSamples = 16 * kLanes;
constexpr int rows_length(int n) { return (n + kLanes - 1) / kLanes * kLanes; }
using goertzel_rows_fn = void (*)(const float* a, const float* b, int n, const float* low, const float* high,
                                  int rows, float* out);

// bank() for kHalvesGroups lane groups over 2 * half samples, the halves
// run side by side and then joined: for few lanes over many samples, where
// one chain through every sample would be the whole cost.  step holds, for
// each lane group in turn, the rows goertzel_steps() gives for half samples.
// It rounds otherwise than bank(), by about a millionth of a magnitude.
constexpr int kHalvesGroups = 3;
using goertzel_halves_fn = void (*)(const float* y, int half, const float* coeff, const float* step,
                                    float* magnitude);

// For each of kLanes coefficients: U_L, U_(L-1) and U_(L-2) of the lane,
// U_k = sin((k + 1) w) / sin(w) (with U_0 = 1, U_1 = c), laid out as three
// rows of kLanes.  A state (s, s') of the recurrence with no input becomes,
// L samples later, (U_L s - U_(L-1) s', U_(L-1) s - U_(L-2) s').
void goertzel_steps(const float* coeff, int length, float* step);

struct GoertzelKernels {
    const char* name;
    goertzel_fn bank;
    goertzel_halves_fn halves;
    goertzel_rows_fn rows;
    // x[0]^2 + ... + x[n-1]^2, summed in kLanes interleaved partial sums
    // (lane j takes x[j], x[j + kLanes], ...) that are then added pairwise:
    // one long chain of additions would wait on each.
    float (*energy)(const float* x, int n);
    // In one pass over x[0..n): out = {sum x^2 (as energy() sums it), sum x,
    // sum x w1, sum x w2}; w1 and w2 hold rows_length(n) floats, zeros from n.
    void (*moments)(const float* x, int n, const float* w1, const float* w2, float* out);
    // out[m] = a[m] * b[m] for m < n (a window applied to samples).
    void (*product)(const float* a, const float* b, int n, float* out);
    bool (*available)();  // this build and this processor can run it
};

// Every kernel this build has, the plainest first, ending with a null name.
extern const GoertzelKernels goertzel_kernels[];

// The fastest kernel this processor runs.
const GoertzelKernels& best_goertzel();

}  // namespace confirm
}  // namespace karven

#endif  // KARVEN_CONFIRM_GOERTZEL_H
