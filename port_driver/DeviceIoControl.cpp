/*
 * Dispatches device I/O-control calls to the link operations. W32_DeviceIoControl handles the open
 * and close codes itself by counting clients; for the others it looks the code up in kDispatch,
 * copies the caller's block into a Request, runs the handler and copies the slots back. Handlers
 * that work on an open port turn the handle in slot 1 into a DCB through port_of and stop when
 * that gives null, since the error is then already in slot 0. The open ports and the client count
 * are kept by the Driver passed to each handler.
 */
#include "port_driver/DeviceIoControl.h"

#include "port_driver/LinkModes.h"
#include "port_driver/ModeAcceptance.h"
#include "port_driver/PortLifecycle.h"

#include <cstring>
#include <string>

namespace qvr::port_driver {

namespace {

// The parameter block as the handlers see it: a copy of the caller's slots
// (which need not be aligned), written back once the handler is done.
struct Request {
    // Room for 20 bytes. The dispatcher copies kRequestBytes[code] bytes in and out of this array,
    // so no entry of that table may be larger.
    uint32_t slots[5];

    // Reads the slot as signed, so 0xFFFFFFFF arrives as -1 and the length checks can see negative
    // values.
    int32_t value(int i) const { return int32_t(slots[i]); }
    template <typename T> T* address(int i) const { return reinterpret_cast<T*>(uintptr_t(slots[i])); }
    void answer(P1284Result r) { slots[0] = uint32_t(r); }
};

using Handler = void (*)(Driver&, Request&);

// Handlers that take a port handle in slot 1 get its context here; an
// unknown handle answers 0x8000 and the operation does not run.
DCB* port_of(Driver& driver, Request& request) {
    DCB* dcb = driver.ports().find(request.slots[1]);
    if (dcb == nullptr)
        request.answer(kP1284BadArgument);
    return dcb;
}

void map_error(Driver& driver, Request& request) { request.answer(P1284_MapError(driver, request.value(1))); }

void open_port(Driver& driver, Request& request) {
    const char* name = request.address<const char>(2);
    if (name == nullptr)
        return request.answer(kP1284BadPort);
    uint32_t handle = 0;
    // The handle goes into slot 1 only on success; after a failure the caller gets back the value
    // it had put there.
    P1284Result r = P1284_Open(driver, &handle, name);
    if (r == kP1284Ok)
        request.slots[1] = handle;
    request.answer(r);
}

void close_port(Driver& driver, Request& request) {
    if (DCB* dcb = port_of(driver, request))
        request.answer(P1284_Close(driver, *dcb));
}

// The transfers of codes 4 to 6: slot 2 the buffer, slot 3 its length, slot
// 4 the count out. No buffer for a length that is not 0 is a bad argument.
template <P1284Result (*Operation)(PortContext&, uint8_t*, int32_t, uint32_t*)>
void transfer(Driver& driver, Request& request) {
    DCB* dcb = port_of(driver, request);
    if (dcb == nullptr)
        return;
    uint8_t* buffer = request.address<uint8_t>(2);
    int32_t length = request.value(3);
    uint32_t count = 0;
    P1284Result r = kP1284BadArgument;
    if (buffer != nullptr || length == 0) {
        PortContext ctx = driver.context(*dcb);
        r = Operation(ctx, buffer, length, &count);
    }
    // The count is stored for failures too, as 0 if the operation never ran. An unknown handle has
    // returned earlier and leaves slot 4 as the caller sent it.
    request.slots[4] = count;
    request.answer(r);
}

// Gives P1284_Write the exact function type that transfer takes, with a data pointer that is not
// const.
P1284Result write_operation(PortContext& ctx, uint8_t* data, int32_t length, uint32_t* count) {
    return P1284_Write(ctx, data, length, count);
}

void open_device_id(Driver& driver, Request& request) {
    const char* name = request.address<const char>(1);
    uint8_t* buffer = request.address<uint8_t>(2);
    int32_t size = request.value(3);
    uint32_t count = 0;
    P1284Result r = kP1284BadPort;
    // A null name keeps the bad-port answer. A null buffer is a bad argument only for a size above
    // 0; with 0 or less the operation still runs.
    if (name != nullptr)
        r = buffer != nullptr || size <= 0 ? P1284_OpenDeviceID(driver, name, buffer, size, &count) : kP1284BadArgument;
    request.slots[4] = count;
    request.answer(r);
}

template <P1284Result (*Select)(DCB&, uint16_t)> void select_mode(Driver& driver, Request& request) {
    // Only the low 16 bits of the slot count: 0x10002 selects mode 2.
    if (DCB* dcb = port_of(driver, request))
        request.answer(Select(*dcb, uint16_t(request.slots[2])));
}

void set_channel(Driver& driver, Request& request) {
    if (DCB* dcb = port_of(driver, request)) {
        PortContext ctx = driver.context(*dcb);
        // The channel is cut to 8 bits before the call, so 0x105 arrives as 5.
        request.answer(P1284_SetECPChanAddr(ctx, uint8_t(request.slots[2])));
    }
}

void ping(Driver& driver, Request& request) {
    if (DCB* dcb = port_of(driver, request)) {
        PortContext ctx = driver.context(*dcb);
        request.answer(P1284_Ping(ctx));
    }
}

// The queries of codes 12 to 15 copy `size` bytes into the buffer at slot 2.
template <typename Fill> void query(Driver& driver, Request& request, Fill fill) {
    DCB* dcb = port_of(driver, request);
    if (dcb == nullptr)
        return;
    uint8_t* target = request.address<uint8_t>(2);
    if (target == nullptr)
        return request.answer(kP1284BadArgument);
    fill(*dcb, target);
    request.answer(kP1284Ok);
}

// The 16-bit modes are widened to two 32-bit words, 8 bytes in all; memcpy is used because the
// target may be unaligned.
void store_pair(uint8_t* target, uint32_t first, uint32_t second) {
    uint32_t words[2] = {first, second};
    std::memcpy(target, words, sizeof(words));
}

void device_caps(Driver& driver, Request& request) {
    query(driver, request, [](DCB& dcb, uint8_t* target) { std::memcpy(target, &dcb.device_caps, sizeof(uint16_t)); });
}

void default_modes(Driver& driver, Request& request) {
    query(driver, request,
          [](DCB& dcb, uint8_t* target) { store_pair(target, dcb.default_input_mode, dcb.default_output_mode); });
}

void current_modes(Driver& driver, Request& request) {
    query(driver, request, [](DCB& dcb, uint8_t* target) { store_pair(target, dcb.input_mode, dcb.output_mode); });
}

void copy_dcb(Driver& driver, Request& request) {
    query(driver, request, [](DCB& dcb, uint8_t* target) { std::memcpy(target, &dcb, kDcbCopySize); });
}

struct DispatchEntry {
    const char* name;  // nullptr: the code is accepted and does nothing
    Handler handler;
};

// The position is the code less 1, so the order of the rows is part of the interface: close_port,
// in the second row after map_error and open_port's own, answers code 3. The empty rows at the end
// are codes 16 and 17.
constexpr DispatchEntry kDispatch[kIoctlLastCode] = {
    {"W32_P1284MapErrorProc", map_error},
    {"W32_P1284OpenProc", open_port},
    {"W32_P1284CloseProc", close_port},
    {"W32_P1284ReadProc", transfer<P1284_Read>},
    {"W32_P1284WriteProc", transfer<write_operation>},
    {"W32_P1284DeviceIDProc", transfer<P1284_DeviceID>},
    {"W32_P1284OpenDeviceIDProc", open_device_id},
    {"W32_P1284SetInputModeProc", select_mode<P1284_SetInputMode>},
    {"W32_P1284SetOutputModeProc", select_mode<P1284_SetOutputMode>},
    {"W32_P1284SetECPChanAddrProc", set_channel},
    {"W32_P1284PingProc", ping},
    {"W32_P1284GetDeviceCapProc", device_caps},
    {"W32_P1284GetDefaultModesProc", default_modes},
    {"W32_P1284GetCurrentModesProc", current_modes},
    {"W32_P1284GetDCBProc", copy_dcb},
    {nullptr, nullptr},
    {nullptr, nullptr},
};

void trace(Driver& driver, const char* handler) {
    std::string line = std::string("QVRPORTK.VXD: ") + handler + "\r\n";
    driver.services().debug_out(line.c_str());
}

} // namespace

void CleanupAllPorts(Driver& driver) {
    // Each result is dropped on purpose, so that a port whose close fails does not keep the later
    // ones open.
    for (uint16_t index = 0; index < kPortCount; ++index)
        if (DCB* dcb = driver.ports().at(index))
            (void)P1284_Close(driver, *dcb);
}

uint32_t W32_DeviceIoControl(Driver& driver, const vxd::DeviceIoParams& params) {
    if (params.code == kIoctlOpenHandle) {
        driver.services().debug_out("QVRPORTK.VXD: WIN32 DEVIOCTL supported here!\n\r");
        driver.add_client();
        return kIoctlAnswerOk;
    }
    if (params.code == kIoctlCloseHandle) {
        // Ports stay open while other clients remain; they are closed only when the count reaches
        // 0.
        if (driver.remove_client() != 0)
            return kIoctlAnswerOk;
        CleanupAllPorts(driver);
        return kIoctlAnswerLastClose;
    }
    // As an unsigned value a negative code becomes very large, so -2 fails the upper limit and
    // cannot index the table.
    uint32_t code = uint32_t(params.code);
    if (code == 0 || code > uint32_t(kIoctlLastCode))
        return kIoctlAnswerNotSupported;
    const DispatchEntry& entry = kDispatch[code - 1];
    // This comes before the block check, so codes that do nothing succeed even without a parameter
    // block.
    if (entry.handler == nullptr)
        return kIoctlAnswerOk;
    if (params.input == nullptr || params.input_size < kRequestBytes[code])
        return kIoctlAnswerBadBlock;
    trace(driver, entry.name);
    uint32_t size = kRequestBytes[code];
    // Slots beyond the code's block size stay 0, and what a handler stores there is not copied
    // back to the caller.
    Request request{};
    std::memcpy(request.slots, params.input, size);
    entry.handler(driver, request);
    std::memcpy(params.input, request.slots, size);
    return kIoctlAnswerOk;
}

} // namespace qvr::port_driver
