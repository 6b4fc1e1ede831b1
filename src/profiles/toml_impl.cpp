#define TOML_IMPLEMENTATION
// The TOML library is compiled into the program once, here, rather than loaded as a shared
// library at every start.
#include <toml++/toml.h>
