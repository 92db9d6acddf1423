// The system's ODBC headers. Windows' headers need the Win32 types declared
// first; include this only from .cpp files of the ODBC wrapper.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
