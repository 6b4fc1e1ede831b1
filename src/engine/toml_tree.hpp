#pragma once
// The TOML tree library, included the same way everywhere in this module. The packaged shared
// library is built with exceptions, while we build without them, so the header-only form is used.
#ifdef TOML_HEADER_ONLY
#undef TOML_HEADER_ONLY
#endif
#define TOML_HEADER_ONLY 1
#ifdef TOML_SHARED_LIB
#undef TOML_SHARED_LIB
#endif
#define TOML_SHARED_LIB 0
#ifndef TOML_EXCEPTIONS
#define TOML_EXCEPTIONS 0
#endif
#include <toml++/toml.h>
