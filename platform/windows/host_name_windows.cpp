/*
 * Returns the NetBIOS name of this computer, or an Error with the system's reason.
 */
#include "platform/host_name.hpp"

#include <windows.h>

#include "platform/windows/win_text.hpp"

namespace Calvorex::Platform {

Error HostName(std::string& name) {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(buf, &size)) return Error("cannot read the computer name: " + Win::ErrorText(GetLastError()));
  // On success size no longer holds the buffer's capacity but the name's length without its
  // terminator.
  name = Win::Narrow(std::wstring_view(buf, size));
  return {};
}

}  // namespace Calvorex::Platform
