// The program's version, defined once by the build (the CMake project version).
#pragma once

#ifndef IVOREL_VERSION
#error "IVOREL_VERSION is defined by the build"
#endif

namespace ivorel {

inline constexpr const char* VERSION_PROGRAMME = IVOREL_VERSION;

}  // namespace ivorel
