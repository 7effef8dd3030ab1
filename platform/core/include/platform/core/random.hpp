#pragma once
// Random numbers for names and fair choices, not for secrets.
#include <cstdint>

namespace platform {

// 64 random bits from one generator for the whole process, seeded once from
// the system's random source. Safe to call from any thread.
std::uint64_t random_number();

}  // namespace platform
