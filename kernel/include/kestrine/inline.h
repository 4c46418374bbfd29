// KESTRINE_INLINE, for the small steps of the arithmetic, which must dissolve into the
// loops that use them: left to itself a compiler stops inlining somewhere inside a large
// function, and a jet passed to a call lives in memory. (In the portable form, where every
// lane step is a loop over the lanes, forcing it would only make the compilation long.)
#pragma once

#if defined(__AVX2__) && defined(__FMA__)
#define KESTRINE_INLINE inline __attribute__((always_inline))
#else
#define KESTRINE_INLINE inline
#endif
