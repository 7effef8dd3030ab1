/*
 * Hands control to run(), which ends the process with its own exit code.
 */
#include "run.hpp"

int main() { corvane::run(); }
