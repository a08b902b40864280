#include "Velora/Rounding.h"

namespace Velora::Rounding {

namespace {
// From here on every double is a whole number.
constexpr double WHOLE_FROM = 4503599627370496.0;  // 2^52

double magnitude(double x) noexcept { return x < 0 ? -x : x; }
}  // namespace

double floor(double x) noexcept {
    if (!(magnitude(x) < WHOLE_FROM)) return x;  // NaN, infinities, whole already
    double t = static_cast<double>(static_cast<long long>(x));  // toward zero
    if (t > x) t -= 1;
    // -0.5 < x <= -0 gives -1 or -0; 0 <= x < 1 gives +0.
    return t == 0 ? x * 0 : t;
}

long long llround(double x) noexcept {
    if (!(magnitude(x) < WHOLE_FROM)) return static_cast<long long>(x);
    long long t = static_cast<long long>(x);  // toward zero
    // Exact: x and t share their whole part.
    double rest = x - static_cast<double>(t);
    if (rest >= 0.5) ++t;
    else if (rest <= -0.5) --t;
    return t;
}

}  // namespace Velora::Rounding
