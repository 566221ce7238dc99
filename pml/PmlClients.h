#pragma once
// What the request path and the manager window need of the client table:
// the registrations that watch a trapped object, whether a port still has
// clients, and the end of a port's clients when its channel is lost. The
// shared table of Clients.h implements it; request-path tests put a
// recording one in its place.

#include "pml/PmlRecords.h"

namespace qvr::pml {

class PmlClientTable {
public:
    virtual ~PmlClientTable() = default;

    // Marks every registration of the port's trap entry `trap_index`
    // pending, notifying clients whose first trap this is.
    virtual void mark_trap_pending(PmlPort& port, uint16_t trap_index) = 0;
    // True while any client slot names the port. Called under
    // PML_GLOBAL_MUTEX.
    virtual bool port_has_clients(const PmlPort& port) = 0;
    // The port's channel is gone: drops the registrations of its trap
    // entries without asking the printer, tells its clients and frees their
    // slots.
    virtual void end_port_clients(PmlPort& port) = 0;
};


} // namespace qvr::pml
