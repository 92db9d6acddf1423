// Text helpers shared by the Windows implementations: UTF-8 <-> UTF-16 for
// the wide Win32 calls, and the system's message for a Win32 error code.
// Windows builds only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Calvorex::Platform::Win {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// FormatMessage's text for a GetLastError() code, without the closing line
// break, e.g. "The system cannot find the path specified."
std::string ErrorText(uint32_t code);

}  // namespace Calvorex::Platform::Win
