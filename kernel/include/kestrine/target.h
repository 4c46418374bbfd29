// One binary may hold the kernel's evaluation built for several instruction sets, chosen
// when it is loaded (the numpy binding does so). Each such build defines
// KESTRINE_TARGET_NAMESPACE (baseline, avx2, avx512) and every namespace block of the
// evaluation code opens an inline namespace of that name innermost: each build's types and
// functions get names of their own, so that the linker never takes one build's copy of an
// inline function for another's, while the code names them without the target. The model (Harmonics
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

// The name of a target's table of entries (a dispatch's, filled by that target's build):
// <target>_<table>, the target's name expanded first. Which of a consumer's tables runs is
// the one choice of kestrine/processor.h, where the policy is stated.
#define KESTRINE_TARGET_TABLE(target, table) KESTRINE_TARGET_TABLE_NAME(target, table)
#define KESTRINE_TARGET_TABLE_NAME(target, table) target##_##table

// The rows of a group in the batches (kestrine/row_groups.h), chosen here for every target: eight
// where the eight-position form has its registers (AVX-512F), four elsewhere. A build may
// set KESTRINE_GROUP_ROWS itself: the tests build the eight-row path with the portable
// eight-lane numbers on machines without AVX-512F, so as to run it. The eight-position
// entries of the kernel exist in the builds with eight.
#ifndef KESTRINE_GROUP_ROWS
#if defined(__AVX512F__)
#define KESTRINE_GROUP_ROWS 8
#else
#define KESTRINE_GROUP_ROWS 4
#endif
#endif
#if KESTRINE_GROUP_ROWS != 4 && KESTRINE_GROUP_ROWS != 8
#error "KESTRINE_GROUP_ROWS is 4 or 8"
#endif
