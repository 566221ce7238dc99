// The exported entry points of QVRPORT: argument shapes and results of the
// communications-style API, over the process's PortLinkLibrary.

#include "platform/kernel/Clock.h"
#include "port_link/PortLink.h"
#include "qvr1284/TimeWindow.h"
#include "qvrport.h"

using qvr::port_link::PortLinkLibrary;

namespace {

constexpr int32_t kNoPort = -1;

} // namespace

extern "C" {

// instance() is null before attach() has succeeded and after detach(), so the entry points that
// need the library test it and answer as for a failed call. The second argument is not used.
LinkHandle VCOMM_OpenComm(const char* port_name, int32_t) {
    PortLinkLibrary* library = PortLinkLibrary::instance();
    return library ? library->open(port_name) : kNoPort;
}

int32_t VCOMM_CloseComm(LinkHandle handle) {
    PortLinkLibrary* library = PortLinkLibrary::instance();
    return library && library->close(handle) ? 1 : 0;
}

int32_t VCOMM_ReadComm(LinkHandle handle, uint8_t* buffer, int32_t length, int32_t* bytes_read) {
    PortLinkLibrary* library = PortLinkLibrary::instance();
    return library && library->read(handle, buffer, length, bytes_read) ? 1 : 0;
}

int32_t VCOMM_WriteComm(LinkHandle handle, const uint8_t* data, int32_t length, int32_t* bytes_written) {
    PortLinkLibrary* library = PortLinkLibrary::instance();
    return library && library->write(handle, data, length, bytes_written) ? 1 : 0;
}

int32_t VCOMM_EscapeCommFunction(LinkHandle handle, uint32_t code, void* in, void* out) {
    PortLinkLibrary* library = PortLinkLibrary::instance();
    return library && library->escape(handle, code, in, out) ? 1 : 0;
}

int32_t VCOMM_GetDeviceId(const char* port_name, uint8_t* buffer, int32_t size, int32_t* length) {
    PortLinkLibrary* library = PortLinkLibrary::instance();
    return library && library->device_id(port_name, buffer, size, length) ? 1 : 0;
}

// Without a library, or for a handle outside 1 to 3, the answer is 0, the same as for no error.
int32_t VCOMM_GetLastError(LinkHandle handle) {
    PortLinkLibrary* library = PortLinkLibrary::instance();
    return library ? library->last_error(handle) : 0;
}

int32_t VCOMM_GetHWType(LinkHandle) { return 0; }
int32_t VCOMM_GetPortType(LinkHandle) { return 0; }

// Either pointer may be null. The added 1 makes up for a current tick that may be partly over: a
// tick of 1000 and a wait of 500 give an end of 1501. The sum wraps at 2^32, so the end can be a
// smaller number than the start.
void MsInitTimeOut(uint32_t* start, uint32_t* end, uint32_t milliseconds) {
    const uint32_t now = qvr::kernel::get_tick_count();
    if (start)
        *start = now;
    if (end)
        *end = now + milliseconds + 1;
}

// Both values from MsInitTimeOut() are needed: once the end has wrapped below the start, comparing
// the tick with the end alone would report a time-out at once.
int32_t MsCheckTimeOut(uint32_t start, uint32_t end) {
    return qvr::p1284::OutsideWindow<uint32_t>(qvr::kernel::get_tick_count(), start, end) ? 1 : 0;
}

int32_t WEP(int32_t) { return 1; }

} // extern "C"
