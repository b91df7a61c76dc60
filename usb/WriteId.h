#pragma once
// Ids of asynchronous writes, process-wide: 0, 1, 2, ... in call order; after the largest 32-bit signed
// value it starts again at 0, so an id is never negative (-1 means "no write").
#include <cstdint>

namespace Ondel::USB {

std::int32_t NextWriteId();
// For tests: the value the next call returns.
void SetNextWriteId(std::int32_t value);

}  // namespace Ondel::USB
