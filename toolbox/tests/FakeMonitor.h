#pragma once
// qvrfakemon: a stand-in for QVRMON's receiver side, for the receiver's
// tests. It exports the eight receiver functions of qvrbackend.h with a real
// feeder thread in the calling process: records the test queues are sent one
// at a time to the registered window (SendMessage, the record in the arena)
// and the next waits until BackEndDataProcessed. Init and End records are
// posted. It counts every call, so a test sees what the receiver called.
//
// The test links it and drives it through the functions below; the receiver
// loads it by name ("QVRFAKEMON.DLL"), which gives the same module.

#include <cstdint>

extern "C" {

struct FakeMonitorCalls {
    int version;
    int init;
    int ready;
    int processed;
    int cancel;
    int ask_end;
    int force_end;
    int end;
};

// The version BackEndVersionInfo reports (5 at load), and whether a forced
// end posts its End record (1 at load).
void FakeMonitorConfigure(int version, int end_record_on_force);
// Queues a copy of a record for the feeder.
void FakeMonitorQueue(const void* record, uint32_t length);
// Posts the Init record to the registered window; 0 when none is registered.
int FakeMonitorPostInit(void);
void FakeMonitorGetCalls(struct FakeMonitorCalls* calls);
// Records queued and not yet sent.
uint32_t FakeMonitorQueued(void);
// Waits until the feeder is inside a send (1), or `timeout_ms` (0).
int FakeMonitorWaitUntilSending(uint32_t timeout_ms);
// Waits until the feeder has sent `count` records and each send returned.
int FakeMonitorWaitUntilSent(int count, uint32_t timeout_ms);

} // extern "C"
