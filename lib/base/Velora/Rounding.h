#pragma once
// Rounding of doubles to whole numbers, exact as the C library's floor and
// llround. Those two live in libm, which every request would otherwise load
// for a sleep and a file time; these need nothing but the C library.
namespace Velora::Rounding {

// The largest whole number not above x (NaN and the infinities unchanged,
// the sign of a zero kept).
double floor(double x) noexcept;
// x rounded to the nearest whole number, halves away from zero; x must fit a
// long long.
long long llround(double x) noexcept;

}  // namespace Velora::Rounding
