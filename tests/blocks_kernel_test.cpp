// SPDX-License-Identifier: MIT
// The SIMD kernels' blocks run, which a receiver drives: whole blocks side by
// side from cleared resonators, against the portable steps and the energies
// finish_block() takes from them.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "analysis/decoder_state.h"
#include "analysis/filter_bank.h"
#include "analysis/fixed_point.h"
#include "analysis/resonator_kernels.h"
#include "signals.h"
#include "testing/kernel_forcing.h"

namespace {

using karven::kernel_kind;

class BlocksKernel : public ::testing::TestWithParam<kernel_kind> {
protected:
    void SetUp() override {
        if (!karven::kernel_available(GetParam()))
            GTEST_SKIP() << karven::kernel_name(GetParam()) << " is not available on this machine";
        karven::compute_coefficients(coefficients_);
    }
    karven::decoder_state_t coefficients_{};
};

// The inputs that drive a tone's resonator hardest (a square wave at its
// frequency, full scale) and random ones, each block with its own, 1 to
// kMaxChains blocks at once.
TEST_P(BlocksKernel, AgreesWithThePortableSteps) {
    const uint32_t seed = sig::test_seed();
    SCOPED_TRACE(std::string(karven::kernel_name(GetParam())) + " kernel, seed " + std::to_string(seed) +
                 " (rerun with KARVEN_TEST_SEED)");
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(-128, 127);
    const karven::blocks_kernel kernel = karven::kernel_table[static_cast<int>(GetParam())].run_blocks;
    constexpr int kMax = karven::kMaxChains;
    for (int round = 0; round < 200; ++round) {
        const int blocks = 1 + round % kMax;
        int32_t x[kMax][karven::kBlockSamples], energy[kMax][8], want[kMax][8];
        const int32_t* px[kMax];
        for (int j = 0; j < blocks; ++j) {
            const int tone = (round + j) % 8;
            const double w = 2 * 3.14159265358979323846 * karven::tone_freq[tone] / 8000;
            for (int k = 0; k < karven::kBlockSamples; ++k)
                x[j][k] = round < 2 * kMax ? (std::cos(w * k) >= 0 ? 127 : -128) : sample(rng);
            int32_t q1[8] = {}, q2[8] = {};
            karven::run_portable(coefficients_.coeff, q1, q2, x[j], karven::kBlockSamples);
            for (int i = 0; i < 8; ++i) want[j][i] = karven::tone_energy(coefficients_.coeff[i], q1[i], q2[i]);
            px[j] = x[j];
        }
        kernel(coefficients_.coeff, blocks, px, energy);
        for (int j = 0; j < blocks; ++j)
            for (int i = 0; i < 8; ++i)
                ASSERT_EQ(energy[j][i], want[j][i]) << "round " << round << ", block " << j << " of " << blocks
                                                    << ": energy[" << i << "]";
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, BlocksKernel, ::testing::Values(kernel_kind::sse2, kernel_kind::avx2),
                         [](const ::testing::TestParamInfo<kernel_kind>& p) {
                             return std::string(karven::kernel_name(p.param));
                         });

}  // namespace
