#pragma once

// The error numbers of the server and the client library that the engine
// reacts to.

#include <cstdint>

namespace quillory::a2m {

constexpr int32_t kErrDeadlock = 1213;
constexpr int32_t kErrLockWaitTimeout = 1205;
constexpr int32_t kErrLockTableFull = 1206;
constexpr int32_t kErrPacketTooLarge = 1153;
// The client's: the connection is gone.
constexpr int32_t kErrServerGone = 2006;
constexpr int32_t kErrServerLost = 2013;

}  // namespace quillory::a2m
