#include "lib/run.hpp"

namespace corvane {

void run() {}  // placeholder

}  // namespace corvane
