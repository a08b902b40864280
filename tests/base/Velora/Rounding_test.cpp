/*
 * Compares floor and llround with the C library over ties, signed zeros, huge values and
 * infinities.
 */
#include "Velora/Rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The C library's functions are the oracle, signs of zeros included.
TEST(Rounding, AgreesWithTheCLibrary) {
    const double inf = std::numeric_limits<double>::infinity();
    // 0.49999999999999994 is the double just below 0.5; adding 0.5 rounds up to 1.0, so rounding
    // that way would give 1, not 0.
    const double cases[] = {0.0, -0.0, 0.3, -0.3, 0.5, -0.5, 0.49999999999999994, -0.49999999999999994,
                            1.0, -1.0, 2.5, -2.5, 3.5, -3.5, 1e-300, -1e-300, 1767225600.999999,
                            -1767225600.25, 4503599627370495.5, -4503599627370495.5, 4503599627370497.0,
                            9007199254740993.0, 1e18, -1e18, inf, -inf};
    for (double x : cases) {
        SCOPED_TRACE(x);
        double f = Velora::Rounding::floor(x);
        EXPECT_EQ(f, std::floor(x));
        // Needed because -0.0 == 0.0 passes the check above.
        EXPECT_EQ(std::signbit(f), std::signbit(std::floor(x)));
        // llround has no defined result for infinities.
        if (std::isfinite(x)) {
            EXPECT_EQ(Velora::Rounding::llround(x), std::llround(x));
        }
    }
    EXPECT_TRUE(std::isnan(Velora::Rounding::floor(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
