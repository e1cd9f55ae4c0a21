#pragma once

// Every public header includes this one first, so a compiler set to an older language standard
// stops here, before anything in the headers fails to parse.
#if !defined(__cplusplus) || __cplusplus < 202002L
#error "The Vantrel headers need C++20: compile with -std=c++20 (or later)."
#endif

/// Marks a public class: the library is compiled with hidden visibility, so a shared
/// VantrelDotNet2 exports the classes marked VANTREL_API and nothing else.
#define VANTREL_API __attribute__((visibility("default")))
/// Keeps a member of an exported class (one that takes or gives a native type) out of the
/// exported symbols.
#define VANTREL_LOCAL __attribute__((visibility("hidden")))
