#pragma once

// The library is compiled with hidden visibility: a shared VantrelDotNet2 exports the classes
// marked VANTREL_API and nothing else. VANTREL_LOCAL keeps a member of such a class (one that
// takes or gives a native type) out of the exported symbols.
#define VANTREL_API __attribute__((visibility("default")))
#define VANTREL_LOCAL __attribute__((visibility("hidden")))
