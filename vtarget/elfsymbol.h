#pragma once

// Looks up a symbol in the symbol table of a 32-bit little-endian ELF file (the firmware), so
// that the connect step can wait for the firmware to reach its entry function.

#include <cstdint>
#include <string>

namespace vtarget {

// The address of the function `name` in the ELF file at path (the Thumb bit cleared); false if
// the file cannot be read, is not such a file, or has no function of that name.
bool elfFunctionAddress(const std::string &path, const char *name, uint32_t &address);

} // namespace vtarget
