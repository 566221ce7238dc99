#pragma once
// QVRCHAN: the MLC channel manager. One MLC link per parallel port, shared by
// every process of the machine, over which logical channels connect host
// sockets to printer sockets. Stream channels (type 1) move bytes under
// packet credit; message channels (type 2) move whole messages.
//
// The shared records below live in QVRSHARE areas at one address in every
// process, so the 32-bit address fields hold real addresses. Window handles
// are valid in every process; a callback address only in the process that
// opened the channel.
//
// Every export that names a port holds that port's mutex for its whole run;
// MLCPollChannels only tries the mutexes. The results are positive for
// success and the MlcError codes below for failure.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The shared global record, named block "GLOBAL" of "VHZephMLCGlobal".
typedef struct MlcGlobal {
    uint32_t host_window;    // window of the host given to MLCSetup, or 0
    int16_t channels_open;   // channels open on all ports
    int16_t poll_state;      // 0 stopped, 18 idle rate, 19 busy rate
    uint32_t setup;          // 1 after MLCSetup, 0 after MLCCleanup
    int32_t processes;       // processes attached
} MlcGlobal;

// One port's record; three of them form the named block "PORTS".
typedef struct MlcPort {
    uint32_t link_up;          // 1 after the printer answered Init
    uint32_t link_handle;      // LinkHandle of the open port, or 0
    uint8_t revision;          // MLC revision offered, 3
    uint8_t peer_revision;     // revision the printer answered
    uint8_t pending;           // 0xFF none, 0x7F error sent, else the command awaited
    uint8_t table_entries;     // entries in the channel table
    uint8_t channels_open;     // channels open on this port
    uint8_t padding1[3];
    uint32_t channel_table;    // one record address per slot, 0 for a free slot
    uint32_t reserved1;
    uint32_t socket_table;     // array of MlcSocketInfo
    uint32_t device_id;        // 259-byte buffer: the device-ID text, zero-terminated
    uint8_t socket_entries;    // entries in the socket table
    uint8_t padding2[3];
    uint32_t guard;            // bit 0 releasing a slot, bit 2 resetting the link
    int32_t idle_polls;        // polls in a row that found no input
    uint32_t reserved2;
} MlcPort;

// A printer socket configured on the link; also the record MLCGetSocketInfo fills.
typedef struct MlcSocketInfo {
    uint8_t socket;
    uint8_t revision;
    uint8_t peer_revision;
    uint8_t padding1;
    uint16_t to_printer_payload; // packet size the printer answered, less the header
    uint16_t to_host_payload;
    uint8_t status_level;
    uint8_t padding2;
} MlcSocketInfo;

// Channel types.
enum { MlcStream = 1, MlcMessage = 2 };

// A stream channel's record (type 1).
typedef struct MlcStreamChannel {
    uint8_t type;
    uint8_t printer_socket;
    uint8_t host_socket;
    uint8_t port;
    uint32_t open_answered;
    uint32_t confirmed;
    uint32_t has_read;         // owner has read since the last data notice
    uint8_t flags;             // bit 0: the channel has a receive ring
    uint8_t padding1[3];
    uint32_t credit_requested; // a CreditRequest is outstanding
    uint32_t ring_start;
    uint32_t ring_write;
    uint32_t ring_read;
    uint32_t ring_end;
    uint16_t ring_size;
    uint16_t waiting;          // bytes waiting in the ring
    uint16_t consumed;         // bytes consumed since credit was last granted
    uint16_t threshold;        // grant threshold in packets
    uint16_t ring_packets;
    uint16_t send_credit;
    uint32_t owner_window;
    uint32_t blocking_window;
    uint32_t callback_window;
    uint16_t notice_message;
    uint8_t padding2[2];
    uint32_t user_value;
    uint32_t callback;         // token of the owner's MlcCallback, or 0
    uint16_t socket_index;
    uint8_t padding3[2];
    uint32_t credit_request_tick;
} MlcStreamChannel;

// A message channel's record (type 2).
typedef struct MlcMessageChannel {
    uint8_t type;
    uint8_t printer_socket;
    uint8_t host_socket;
    uint8_t port;
    uint32_t open_answered;
    uint32_t confirmed;
    uint16_t send_credit;
    uint8_t queued;            // messages queued for sending
    uint8_t padding1;
    uint32_t owner_window;
    uint32_t blocking_window;
    uint32_t callback_window;
    uint16_t notice_message;
    uint8_t padding2[2];
    uint32_t user_value;
    uint32_t callback;
    uint8_t buffers;           // receive buffers, 1 or 2
    uint8_t padding3[3];
    int32_t next;              // buffer holding the next message: 0, 1, or -1
    uint16_t length[2];
    uint32_t buffer[2];
    uint32_t queue_first;
    uint32_t queue_last;
    uint16_t socket_index;
    uint8_t padding4[2];
} MlcMessageChannel;

// A message waiting for send credit; the bytes follow the record.
typedef struct MlcQueuedMessage {
    uint32_t length;
    uint32_t next;
} MlcQueuedMessage;

// Port index in the high byte, host socket (0x80 + slot) in the low byte.
typedef uint16_t MlcChannelHandle;

// Called on the opening thread with (port index, MlcEvent, user value,
// length of the next message or 0).
typedef void (*MlcCallback)(uint32_t port, uint32_t event, uint32_t user_value, uint32_t length);

enum MlcError {
    MlcErrorBadPort = -1,
    MlcErrorBadType = -2,
    MlcErrorBadWindow = -3,
    MlcErrorNoSlot = -4,
    MlcErrorSocket = -5,
    MlcErrorPortIo = -6,
    MlcErrorLinkStart = -7,
    MlcErrorNoMemory = -8,
    MlcErrorLength = -9,
    MlcErrorNotOpen = -10,
    MlcErrorNoRing = -11,
    MlcErrorOpen = -12,
    MlcErrorClose = -13,
    MlcErrorBufferSmall = -14,
    MlcErrorNoMessage = -15,
    MlcErrorTimeout = -16,
    MlcErrorSend = -17,
    MlcErrorCannotSendNow = -18,
    MlcErrorWindow = -19,
};

enum MlcEvent {
    MlcEventData = 0x100,
    MlcEventCredit = 0x101,
    MlcEventMessage = 0x102,
    MlcEventClosed = 0x103,
};

enum {
    MlcNotifyMessage = 0x464,
    MlcPollControlMessage = 0x465,
    MlcCallbackMessage = 0x466,
    MlcCallbackCloseMessage = 0x467, // + port index
};

// wParam of MlcPollControlMessage, and the poll states of MlcGlobal.
enum { MlcPollStop = 17, MlcPollIdle = 18, MlcPollBusy = 19 };

int32_t MLCOpenChannel(uint8_t port, uint8_t printer_socket, uint8_t type, uint16_t* size, uint16_t* handle,
                       uint32_t window, uint16_t notice_message, uint32_t user_value, MlcCallback callback,
                       uint8_t* status_level);
int32_t MLCRead(MlcChannelHandle handle, uint8_t* buffer, int32_t length, int32_t wait, uint32_t timeout_ms);
int32_t MLCWrite(MlcChannelHandle handle, const uint8_t* data, int32_t length, int32_t wait, uint32_t timeout_ms);
int32_t MLCCloseChannel(MlcChannelHandle handle);
int32_t MLCEscapeCommFunction(MlcChannelHandle handle, uint32_t code, void* in, uint32_t in_size, void* out,
                              uint32_t out_size, uint32_t* bytes_returned);
int32_t MLCGetDeviceId(uint8_t port, char* buffer, int32_t size);
int32_t MLCGetSocketInfo(uint8_t port, uint8_t printer_socket, MlcSocketInfo* out, int32_t size);
int32_t MLCPingMlc(MlcChannelHandle handle);
int32_t MLCPingVcomm(MlcChannelHandle handle);

// The host's registration and polling.
int32_t MLCSetup(uint32_t host_window);
void MLCCleanup(void);
int32_t MLCPollChannels(int32_t from_timer);
uint32_t GetHportVal(uint8_t port);
int32_t RetrieveData(uint8_t port, uint8_t* buffer, int32_t* length);
int32_t MLCCompareDevID(uint8_t port, const char* key1, const char* key2, const char* value);
void MLCRedirect(uint8_t port, int32_t what);

#ifdef __cplusplus
}

#include <cstddef>
static_assert(sizeof(MlcGlobal) == 16);
static_assert(offsetof(MlcGlobal, channels_open) == 4 && offsetof(MlcGlobal, poll_state) == 6 &&
              offsetof(MlcGlobal, setup) == 8 && offsetof(MlcGlobal, processes) == 12);
static_assert(sizeof(MlcPort) == 48 && sizeof(MlcPort[3]) == 144);
static_assert(offsetof(MlcPort, link_handle) == 4 && offsetof(MlcPort, revision) == 8 &&
              offsetof(MlcPort, peer_revision) == 9 && offsetof(MlcPort, pending) == 10 &&
              offsetof(MlcPort, table_entries) == 11 && offsetof(MlcPort, channels_open) == 12 &&
              offsetof(MlcPort, channel_table) == 16 && offsetof(MlcPort, reserved1) == 20 &&
              offsetof(MlcPort, socket_table) == 24 && offsetof(MlcPort, device_id) == 28 &&
              offsetof(MlcPort, socket_entries) == 32 && offsetof(MlcPort, guard) == 36 &&
              offsetof(MlcPort, idle_polls) == 40 && offsetof(MlcPort, reserved2) == 44);
static_assert(sizeof(MlcSocketInfo) == 10);
static_assert(offsetof(MlcSocketInfo, to_printer_payload) == 4 && offsetof(MlcSocketInfo, to_host_payload) == 6 &&
              offsetof(MlcSocketInfo, status_level) == 8);
static_assert(sizeof(MlcStreamChannel) == 84);
static_assert(offsetof(MlcStreamChannel, open_answered) == 4 && offsetof(MlcStreamChannel, confirmed) == 8 &&
              offsetof(MlcStreamChannel, has_read) == 12 && offsetof(MlcStreamChannel, flags) == 16 &&
              offsetof(MlcStreamChannel, credit_requested) == 20 && offsetof(MlcStreamChannel, ring_start) == 24 &&
              offsetof(MlcStreamChannel, ring_write) == 28 && offsetof(MlcStreamChannel, ring_read) == 32 &&
              offsetof(MlcStreamChannel, ring_end) == 36 && offsetof(MlcStreamChannel, ring_size) == 40 &&
              offsetof(MlcStreamChannel, waiting) == 42 && offsetof(MlcStreamChannel, consumed) == 44 &&
              offsetof(MlcStreamChannel, threshold) == 46 && offsetof(MlcStreamChannel, ring_packets) == 48 &&
              offsetof(MlcStreamChannel, send_credit) == 50 && offsetof(MlcStreamChannel, owner_window) == 52 &&
              offsetof(MlcStreamChannel, blocking_window) == 56 &&
              offsetof(MlcStreamChannel, callback_window) == 60 &&
              offsetof(MlcStreamChannel, notice_message) == 64 && offsetof(MlcStreamChannel, user_value) == 68 &&
              offsetof(MlcStreamChannel, callback) == 72 && offsetof(MlcStreamChannel, socket_index) == 76 &&
              offsetof(MlcStreamChannel, credit_request_tick) == 80);
static_assert(sizeof(MlcMessageChannel) == 72);
static_assert(offsetof(MlcMessageChannel, send_credit) == 12 && offsetof(MlcMessageChannel, queued) == 14 &&
              offsetof(MlcMessageChannel, owner_window) == 16 && offsetof(MlcMessageChannel, blocking_window) == 20 &&
              offsetof(MlcMessageChannel, callback_window) == 24 &&
              offsetof(MlcMessageChannel, notice_message) == 28 && offsetof(MlcMessageChannel, user_value) == 32 &&
              offsetof(MlcMessageChannel, callback) == 36 && offsetof(MlcMessageChannel, buffers) == 40 &&
              offsetof(MlcMessageChannel, next) == 44 && offsetof(MlcMessageChannel, length) == 48 &&
              offsetof(MlcMessageChannel, buffer) == 52 && offsetof(MlcMessageChannel, queue_first) == 60 &&
              offsetof(MlcMessageChannel, queue_last) == 64 && offsetof(MlcMessageChannel, socket_index) == 68);
static_assert(sizeof(MlcQueuedMessage) == 8);
#endif
