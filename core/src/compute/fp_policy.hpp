// Floating-point policy of the numeric library.
//
// Every formula is written as a sequence of separately rounded IEEE-754
// double operations, evaluated in the order written, with the C library's
// exp, log, pow, sqrt and erf. Scalar and batch entry points share the same
// inline element functions, so they agree to the bit only when the compiler
// neither contracts a*b+c into an FMA nor reassociates. The build passes
// -ffp-contract=off; a fast-math build changes results silently, so it is
// refused here.
#pragma once

#if defined(__FAST_MATH__)
#error "tessamorin must not be built with -ffast-math: results would no longer be reproducible"
#endif
#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "tessamorin must not be built with -ffinite-math-only: NaN and inf handling is part of the contract"
#endif
