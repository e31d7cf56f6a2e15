#pragma once

// The Win32 service control manager's API (winsvc.h, which the lean set of
// windows_api.h leaves out) beside the layer's interface. Several of its
// names are macros for their A and W forms that would rename the methods of
// ServiceControlManager; they are undefined here. Calls into Win32 are
// written with their A form or a leading "::".

#include "platform/base/win32/windows_api.h"

#include <winsvc.h>

#undef OpenSCManager
#undef CreateService
#undef OpenService
#undef StartService
#undef StartServiceCtrlDispatcher
#undef RegisterServiceCtrlHandler
#undef RegisterServiceCtrlHandlerEx
#undef GetUserName
