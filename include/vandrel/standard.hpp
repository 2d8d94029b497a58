// The C++ standard vandrel's headers are written in, checked first by each of them: a build
// in an older standard stops at one clear message instead of failing deep inside a header.
// GCC 12 marks its C++23 mode with __cplusplus 202100L (before the standard's 202302L was
// fixed), C++20 with 202002L; any value from 202100L on is taken.
#pragma once

#if __cplusplus < 202100L
#error "vandrel needs C++23 (-std=c++23)"
#endif
