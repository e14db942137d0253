// Limits of the machine a test runs on, not of the library. A test that meets one skips with
// the reason (GTEST_SKIP() << reason) instead of failing or being left out by name.
#pragma once

#include <cstdint>
#include <string>

// Why a second thread cannot run safely here, or empty when it can. scripts/wine-run.sh sets
// HOSTCRYPT_SINGLE_THREAD_ONLY to the reason where Wine runs under qemu.
std::string SingleThreadOnlyReason();

// Why the system reports no free block of more than `bytes` (the handle table's room check
// asks the system), or empty when it reports one.
std::string NoFreeRoomReason(uint32_t bytes);
