// Shell shortcuts (.lnk) through the shell's link object.
#pragma once

#include <cstdint>
#include <string_view>

#include "win32.h"

// Calls method number `slot` of a COM interface through its function table, the object
// first, every argument widened to pointer size; returns the low 32 bits of the result.
template <class... Args>
uint32_t comCall(void* object, uintptr_t slot, Args... args) {
    using method = uintptr_t (*)(void*, decltype(uintptr_t(args))...);
    auto table = *static_cast<void* const* const*>(object);
    return static_cast<uint32_t>(reinterpret_cast<method>(table[slot])(object, uintptr_t(args)...));
}

void comRelease(void* object);
wideText wptr(std::string_view text);

result createShortcut(std::string_view linkPath, std::string_view target, std::string_view arguments,
                      std::string_view workingFolder, std::string_view description, std::string_view iconPath);
