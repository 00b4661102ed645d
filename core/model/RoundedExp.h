// The single-precision exponential of the gradient's weights: e^x rounded to the nearest float
// (ties to even), computed with double-precision additions, subtractions and multiplications
// only. A correctly rounded result is unique, so every platform and C runtime gives the same
// bits: the C libraries' own expf differ in the last bit for some inputs (glibc's for about one
// input in ten thousand), which would make the Linux and Windows builds render different
// frames.
#pragma once

namespace aecorv {

// e^x rounded to nearest: NaN for NaN, +inf above the float range, 0 below the smallest
// subnormal's half, subnormal results rounded as such.
float roundedExp(float x);

namespace detail {
// The careful evaluation that roundedExp falls back to when its fast evaluation lies too close
// to a rounding boundary: double-double arithmetic throughout. Finite x only.
float roundedExpCareful(float x);
}  // namespace detail

}  // namespace aecorv
