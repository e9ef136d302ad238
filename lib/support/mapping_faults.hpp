// Turning a fault on a shrunk file mapping into a flag instead of a crash.
//
// Touching a page of a file mapping that lies past the file's current end
// raises SIGBUS. While at least one mapping is registered here, a SIGBUS
// handler is installed; a fault whose address lies in a registered mapping
// gets an anonymous zero page mapped over the faulting page (the access is
// then retried and reads zeros) and the mapping is marked as faulted. Any
// other SIGBUS goes to the handler that was installed before, or ends the
// process as it would have without this one. When the last mapping is
// unregistered, the previous handler is put back.
//
// No jump out of the faulting code is needed, so no C++ frame is skipped:
// the reader finishes over zeros, and its owner asks faulted() before it
// trusts the result.
#pragma once

#include <cstddef>

namespace zyr::mapping_faults {

// Registers the mapping [begin, begin + size) (page-aligned begin); returns
// its slot, or -1 when every slot is taken (the mapping is then unguarded).
int add(const void* begin, std::size_t size) noexcept;
// Unregisters a slot returned by add (ignored for -1).
void remove(int slot) noexcept;
// True when a fault was caught in the slot's mapping.
bool faulted(int slot) noexcept;

}  // namespace zyr::mapping_faults
