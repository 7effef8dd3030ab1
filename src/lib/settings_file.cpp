// The shared reading and writing rules of the settings files (placeholder).
#include "lib/settings.hpp"
