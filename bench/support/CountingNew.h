#pragma once
// The program's operator new and delete, replaced so that a benchmark can count allocations: every
// allocation calls the hook, when one is set.

namespace bench {

using AllocationHook = void (*)();

// Set before the counted work starts; nullptr stops counting.
void SetAllocationHook(AllocationHook hook);

}  // namespace bench
