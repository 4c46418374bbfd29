// One binary may hold the kernel's evaluation built for several instruction sets, chosen
// when it is loaded (the numpy binding does so). Each such build defines
// KESTRINE_TARGET_NAMESPACE (baseline, avx2, avx512) and every namespace block of the
// evaluation code opens an inline namespace of that name innermost: each build's types and
// functions get names of their own, so that the linker never takes one build's copy of an
// inline function for another's, while the code names them as before. The model (Harmonics
// and its factor table) is one for every build and has none. A build without the macro (one
// target) opens nothing.
#pragma once

#ifdef KESTRINE_TARGET_NAMESPACE
#define KESTRINE_TARGET_BEGIN inline namespace KESTRINE_TARGET_NAMESPACE {
#define KESTRINE_TARGET_END }
#else
#define KESTRINE_TARGET_BEGIN
#define KESTRINE_TARGET_END
#endif
