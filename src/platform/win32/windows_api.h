// <windows.h> for this host. Its A/W macros would rename methods of the
// portable interfaces that share their names (OsServices::DeleteFile), so
// those macros go; call the A or W functions by their full names.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After <windows.h>, which it needs: CommandLineToArgvW, ShellExecuteW.
#include <shellapi.h>

#undef DeleteFile
