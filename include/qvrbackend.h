#pragma once
// The back-end channel of QVRMON: the records the language monitor sends from
// the spooler's process to the toolbox for one printer port, and the exports
// of both sides.
//
// Per port n (0 to 3) the two sides meet in the shared area "BackEndMemArea<n>",
// which holds the channel's record `BackEndInfo` (the named block
// "BackEndInfo<n>") and the queue of record copies, and in the named mutexes
// "BackEndBEIMutex<n>" (the record) and "BackEndListMutex<n>" (the queue),
// always taken in that order, the events "BackEndDataEvent<n>",
// "BackEndSyncEvent<n>" and "BackEndEndEvent<n>", the mutex
// "BackEndSyncMutex<n>" that the receiver's registering thread owns while it
// is registered (its end, or its process's, frees it: that is how the sender
// tells that the receiver is gone) and "BackEndFeederMutex<n>", held by the
// one feeder thread of the port.
//
// The feeder thread runs in the receiver's process. It sends each queued data
// record to the receiver window with SendMessage (message = the receiver's
// record message, wParam = the record's length, lParam = its address in the
// area, valid in both processes) and then waits until the receiver calls
// BackEndDataProcessed, so at most one record is pending at a time. The Init
// and End records are posted (wParam 12) in anonymous blocks that
// ReceiverReady and EndReceiveBackEnd free.
//
// All multi-byte fields are little-endian; every address is a 32-bit arena
// address.

#include <stdint.h>

// The channel's record, shared by both processes.
struct BackEndInfo {
    uint32_t receiver_window; // 0: no receiver
    uint32_t record_message;  // the window message for records (the toolbox gives 0x482)
    uint32_t cancel_flag;     // 1: the receiver asked the sender to cancel its job
    uint32_t ready_flag;      // 1: the receiver took the Init record (or the sender stopped waiting)
    uint32_t end_state;       // BackEndEndState
    uint8_t port_index;
    uint8_t reserved[3];
    uint32_t posted_block_key; // NamedBlockKey of the posted Init or End record, 0 when none
    uint32_t queue_head;       // first BackEndQueueNode, 0 when empty
    uint32_t queue_tail;
    uint32_t sync_event;    // kernel handles valid in the receiver's process only
    uint32_t end_event;
    uint32_t feeder_thread;
};

enum BackEndEndState { BackEndNoEnd = 0, BackEndEndAsked = 1, BackEndEndForced = 2 };

// One queued record: the node, then the record's copy right behind it.
struct BackEndQueueNode {
    uint32_t next;   // address of the next node, 0 for the last
    uint32_t length; // the record's length in bytes
    uint32_t record; // address of the copy (node + 12)
};

struct BackEndVersionRecord {
    uint16_t request; // 0 asks for the version
    uint16_t reserved[3];
    uint16_t version;
};

enum { BackEndInterfaceVersion = 5, BackEndRecordMessage = 0x482 };

// The common header of every record.
struct BackEndRecord {
    uint8_t kind;
    uint8_t reserved;
    uint16_t payload_length;
    uint32_t queued_tick;    // GetTickCount when queued (AddDataBlock writes it)
    uint32_t delivered_tick; // GetTickCount when delivered (the feeder writes it)
};

enum BackEndRecordKind {
    RecordKindInit = 0x00,
    RecordKindEnd = 0x01,
    RecordKindPageStart = 0x7F,
    RecordKindPageEnd = 0x80,
    RecordKindProgress = 0x81,
    RecordKindRasterRow = 0x82,
    RecordKindJobEnd = 0x83,
    RecordKindGenerating = 0x84,
};

struct BackEndPageStartRecord {
    struct BackEndRecord header;
    uint32_t page;   // from 1
    uint32_t copy;   // from 1
    uint32_t length; // 300-dpi rows
    uint32_t width;  // preview pixels (a quarter of the 300-dpi width)
    uint32_t value;  // the job's last non-negative ESC * o n Q value
};

struct BackEndPageEndRecord {
    struct BackEndRecord header;
    uint32_t page;
};

struct BackEndProgressRecord {
    struct BackEndRecord header;
    uint32_t row;
    uint32_t reserved;
};

enum { BackEndMaxPreviewBytes = 7651 };

struct BackEndRasterRowRecord {
    struct BackEndRecord header;
    uint32_t pixel_count;
    uint32_t row;
    int32_t start;           // x / 4 (formats 0, 1) or x / 2 (format 2)
    uint32_t bits_per_pixel; // 24
    uint8_t divisor;         // 1 (formats 0, 1) or 2 (format 2)
    uint8_t pixels[BackEndMaxPreviewBytes];
};

struct BackEndJobEndRecord {
    struct BackEndRecord header;
    uint8_t status; // JobEndStatus
    uint8_t reserved[3];
};

struct BackEndGeneratingRecord {
    struct BackEndRecord header;
    uint32_t on;
    uint32_t length;
    uint32_t width;
};

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(BackEndInfo) == 48);
static_assert(offsetof(BackEndInfo, end_state) == 16 && offsetof(BackEndInfo, port_index) == 20);
static_assert(offsetof(BackEndInfo, posted_block_key) == 24 && offsetof(BackEndInfo, queue_tail) == 32);
static_assert(offsetof(BackEndInfo, feeder_thread) == 44);
static_assert(sizeof(BackEndQueueNode) == 12);
static_assert(offsetof(BackEndVersionRecord, version) == 8);
static_assert(sizeof(BackEndRecord) == 12 && offsetof(BackEndRecord, payload_length) == 2);
static_assert(offsetof(BackEndRecord, queued_tick) == 4 && offsetof(BackEndRecord, delivered_tick) == 8);
static_assert(sizeof(BackEndPageStartRecord) == 32 && offsetof(BackEndPageStartRecord, value) == 28);
static_assert(sizeof(BackEndPageEndRecord) == 16);
static_assert(sizeof(BackEndProgressRecord) == 20);
static_assert(sizeof(BackEndRasterRowRecord) == 7680 && offsetof(BackEndRasterRowRecord, divisor) == 28 &&
              offsetof(BackEndRasterRowRecord, pixels) == 29);
static_assert(sizeof(BackEndJobEndRecord) == 16 && offsetof(BackEndJobEndRecord, status) == 12);
static_assert(sizeof(BackEndGeneratingRecord) == 24 && offsetof(BackEndGeneratingRecord, width) == 20);
extern "C" {
#endif

// ---- Receiver side (loaded by the toolbox and called on its user-interface thread) ----

// Request 0: writes BackEndInterfaceVersion into record->version and returns 0;
// any other request (or no record): 1.
uint16_t BackEndVersionInfo(uint32_t unused, struct BackEndVersionRecord* record);

// Registers window as the receiver of port (0 to 3) and starts the feeder
// thread in this process. The calling thread owns the sync mutex until
// EndReceiveBackEnd. Null when a live receiver is registered for the port, or
// a resource fails. A receiver whose process or thread has died is taken over
// (its queue and its posted record are dropped).
struct BackEndInfo* InitReceiveBackEnd(uint32_t window, uint32_t message, uint8_t port);

// The receiver took the Init record: ready flag 1, the Init block freed. 1, or 0 for none.
int32_t ReceiverReady(struct BackEndInfo* channel);

// The receiver has processed the record it was given: the feeder may send the next.
void BackEndDataProcessed(struct BackEndInfo* channel);

// Asks the sender to cancel its job (cancel flag 1).
void ReceiverCancelSender(struct BackEndInfo* channel);

// With nothing queued: end state 1, the feeder stops delivering, TRUE (the
// receiver follows with EndReceiveBackEnd). With records queued: FALSE and nothing changes.
int32_t AskEndReceiveBackEnd(struct BackEndInfo* channel);

// End state 2: the feeder drops the queue (and stops waiting for a held
// acknowledgement) and posts the End record; the receiver answers it with
// EndReceiveBackEnd. TRUE, FALSE for none.
int32_t ForceEndReceiveBackEnd(struct BackEndInfo* channel);

// Unregisters the receiver, waits for the feeder to end (handling the
// messages sent to the calling thread meanwhile, so a feeder caught in a send
// to it cannot deadlock the end) and lets go of the port. Call it on the
// thread that registered. TRUE, FALSE for none.
int32_t EndReceiveBackEnd(struct BackEndInfo* channel);

// ---- Sender side (the monitor, in the spooler's process) ----

// Opens the port's channel for sending; null when the area or the record
// cannot be had (the monitor then runs its jobs without records; every sender
// call accepts null).
struct BackEndInfo* InitSendBackEnd(uint8_t port);

// Lets go of the channel. TRUE, FALSE for null or a channel this process does not hold.
int32_t EndSendBackEnd(struct BackEndInfo* channel);

// TRUE when a live receiver is registered and has not cancelled. While an end
// is in progress it waits in 500 ms steps, for as long as the receiver lives;
// a receiver found gone is forgotten (its queue dropped) and FALSE returned.
int32_t IsReceiverRegistered(struct BackEndInfo* channel);

// Posts the Init record to the receiver window, retrying a failed post in
// 500 ms steps at most 60 times and not at all once the window is gone. An
// Init record still unanswered is not posted twice.
void SenderPostInit(struct BackEndInfo* channel);

// Queues a copy of the record (12 to 7,680 bytes) for the receiver and
// returns the cancel flag. The copy is dropped when no live receiver is
// registered or the area is full. The first record after a registration
// waits up to 60 x 500 ms for the receiver to take the Init record.
uint32_t AddDataBlock(struct BackEndInfo* channel, const void* record, uint32_t length);

// The cancel flag (0 for null).
uint32_t ReceiverHasCancelled(struct BackEndInfo* channel);

// Clears the cancel flag.
void SenderAcknowledgeCancel(struct BackEndInfo* channel);

#ifdef __cplusplus
} // extern "C"
#endif
