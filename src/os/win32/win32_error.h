// The system's text for an error code. Included only by Win32 backend files.
#pragma once

#include <cstdint>
#include <string>

namespace qv::win32 {

// From `module`'s message table when given (WinHTTP's codes live in winhttp.dll), else from
// the system's; without the trailing line break and full stop. Empty when there is no text.
std::string ErrorMessage(uint32_t code, void* module = nullptr);

}  // namespace qv::win32
