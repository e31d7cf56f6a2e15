// Temporary stand-in until the serial port object lands.
#include "serial/com_obj.h"
namespace zeltrano {
CComObj::CComObj(LineCallback, CObject*) {}
CComObj::~CComObj() = default;
void CComObj::EnablePortLogs(int32_t) {}
int32_t CComObj::OpenComPort(int32_t, uint32_t, uint8_t, uint8_t, uint8_t, int32_t) { return 0; }
void CComObj::WriteStatusLog(const std::string&) {}
}  // namespace zeltrano
