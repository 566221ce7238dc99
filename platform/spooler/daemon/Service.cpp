/*
 * Serves the spooler's clients: the main loop accepts connections, each runs on its own thread,
 * and its requests become calls on the printer catalog and the job table. A connection is bound to
 * at most one printer and has at most one open document, whose completion makes sure that a worker
 * exists for the port. The main loop also removes finished connections and workers, starts workers
 * for ports that have jobs, and exits after an idle period. One connection's thread can send a
 * cancel notice on another's socket, so sends are serialized per connection.
 */
#include "platform/spooler/daemon/Service.h"

#include "platform/kernel/Clock.h"
#include "platform/machine/Machine.h"
#include "platform/spooler/Protocol.h"
#include "platform/spooler/Spooler.h"
#include "platform/spooler/daemon/Log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qvr::spooler::daemon {
namespace {

using vxd::wire::Reader;
using vxd::wire::Writer;

constexpr uint32_t kDefaultIdleExitMs = 30000;
constexpr DWORD kDriverSpecVersion = 0x400;

// The lock lasts as long as the descriptor stays open, so the caller keeps it. Close-on-exec stops
// a program started from here from holding the lock on. A leftover file means nothing by itself;
// only the flock counts.
Result<int> take_instance_lock() {
    int fd = ::open(instance_lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Error::from_errno("spooler: instance lock");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Error::with(EEXIST, "spooler: another spooler runs for this machine");
    }
    return fd;
}

std::string user_name() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return std::string(pw->pw_name).substr(0, 64);
    return "user";
}

std::string upper(std::string s) {
    // The cast matters for bytes above 127: toupper is undefined for negative values, which a
    // plain char can hold.
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A connection from the spooler's own process comes from a monitor it loaded.
Caller caller_of(int fd) {
    // The kernel supplies the peer's process id, not the client. If the query fails, the caller
    // counts as Other.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == ::getpid())
        return Caller::Monitor;
    return Caller::Other;
}

} // namespace

// One client connection and its thread.
class Connection {
public:
    Connection(Service& service, int fd) : m_service(service), m_fd(fd), m_caller(caller_of(fd)) {}
    ~Connection() {
        if (m_thread.joinable())
            m_thread.join();
    }
    void start() { m_thread = std::thread([this] { serve(); }); }
    bool finished() const { return m_finished; }
    // The cancel notice, when this connection spools the job.
    void tell_if_owner(uint32_t job) {
        // Runs on the thread of whoever cancelled the job. Zero means no open document, so it must
        // not match a connection that is not spooling.
        if (job == 0 || m_job != job)
            return;
        std::lock_guard lock(m_send_mutex);
        (void)vxd::wire::send(m_fd.get(), vxd::wire::Kind(Request::Cancelled), Writer().u32(job).body());
    }

private:
    void serve();
    // Handles one request; false ends the connection after the reply.
    bool handle(Request request, Reader& r, Writer& out, uint32_t& error);
    uint32_t bind(const PrinterRecord& printer);
    void end_document();

    Service& m_service;
    UniqueFd m_fd;
    std::thread m_thread;
    // Read by the service loop, which destroys the connection once this is true.
    std::atomic<bool> m_finished{false};
    std::mutex m_send_mutex;              // replies and notices
    int m_pass = -1;                      // a descriptor to go with the reply
    std::optional<std::string> m_printer; // the bound printer's stored name
    // Written by the connection's own thread and read by others in tell_if_owner(), hence atomic.
    std::atomic<uint32_t> m_job{0};       // the open document's job
    bool m_job_cancelled = false;
    const Caller m_caller;
};

void Connection::serve() {
    for (;;) {
        auto m = vxd::wire::receive(m_fd.get());
        if (!m)
            break;
        Reader r(m->body);
        Writer out;
        uint32_t error = 0;
        const bool more = handle(Request(m->kind), r, out, error);
        Writer reply;
        // A reply is the error code followed, on success only, by the request's output. A Write
        // that stored 512 bytes is answered with 0 and 512; a failed one carries its code alone.
        reply.u32(error);
        std::vector<uint8_t> body = reply.body();
        if (error == 0)
            body.insert(body.end(), out.body().begin(), out.body().end());
        {
            // Taken for the send only and not around handle(): a SetJob that cancels this
            // connection's own job gets to tell_if_owner() on this same thread, which locks this
            // mutex and would deadlock.
            std::lock_guard lock(m_send_mutex);
            if (error == 0 && m_pass >= 0)
                (void)send_with_descriptor(m_fd.get(), Request::Reply, body, m_pass);
            else
                (void)vxd::wire::send(m_fd.get(), vxd::wire::Kind(Request::Reply), body);
        }
        // The descriptor goes with one reply only; left set, it would be sent again with the next
        // successful one.
        m_pass = -1;
        if (!more)
            break;
    }
    // A client that went away in mid-document can no longer complete its job, so the job is
    // aborted here. After ClosePrinter this finds no job and does nothing.
    end_document();
    // Comes last, so the join in the destructor is short for a connection the service loop found
    // finished.
    m_finished = true;
}

void Connection::end_document() {
    if (m_job) {
        m_service.m_jobs.abort(m_job);
        m_job = 0;
    }
}

uint32_t Connection::bind(const PrinterRecord& printer) {
    // The catalog's spelling is kept rather than the client's, because jobs are created with it
    // and looked up by it.
    m_printer = printer.name;
    return 0;
}

bool Connection::handle(Request request, Reader& r, Writer& out, uint32_t& error) {
    auto& catalog = m_service.m_catalog;
    auto& jobs = m_service.m_jobs;
    // A code of zero or below is replaced, since zero would tell the client that the request
    // succeeded.
    auto fail = [&](Error e) { error = e.code > 0 ? uint32_t(e.code) : uint32_t(ERROR_INVALID_PARAMETER); };
    auto check = [&](auto&& result) {
        if (!result)
            fail(result.error());
        return bool(result);
    };
    // A request that needs the bound printer, still installed.
    auto printer = [&]() -> std::optional<PrinterRecord> {
        if (!m_printer) {
            error = ERROR_INVALID_HANDLE;
            return std::nullopt;
        }
        // Looked up again for each request, because another connection may have changed or deleted
        // the printer since it was bound.
        auto p = catalog.printer(*m_printer);
        if (!p)
            error = ERROR_INVALID_PRINTER_NAME;
        return p;
    };
    auto document = [&]() -> bool {
        if (!m_job)
            error = ERROR_SPL_NO_STARTDOC;
        return m_job != 0;
    };
    // A failure of the owner's call that found the job cancelled ends the document.
    auto owner_call = [&](auto&& result) {
        // The owner has to delete its cancelled job, and does so here. The flag then stands in for
        // it: further pages and writes report the cancel rather than a missing StartDoc, until
        // EndDoc or Abort clears it.
        if (!result && result.error().code == ERROR_PRINT_CANCELLED) {
            jobs.abort(m_job);
            m_job = 0;
            m_job_cancelled = true; // until the document's end

        }
        return check(result);
    };

    switch (request) {
    case Request::OpenPrinter:
    case Request::AddPrinter: {
        // A second open is refused but leaves the connection and its first printer usable, unlike
        // a failed first open, which ends the connection.
        if (m_printer) {
            error = ERROR_INVALID_HANDLE;
            return true;
        }
        if (request == Request::OpenPrinter) {
            const std::string name = r.text(kMaxNameBytes);
            auto p = r.ok() ? catalog.printer(name) : std::nullopt;
            if (!p) {
                error = ERROR_INVALID_PRINTER_NAME;
                return false;
            }
            error = bind(*p);
            return true;
        }
        PrinterRecord wanted;
        get(r, wanted);
        if (!r.ok()) {
            error = ERROR_INVALID_PARAMETER;
            return false;
        }
        auto added = catalog.add_printer(wanted);
        if (!check(added))
            return false;
        log_line("printer added: " + added->name);
        error = bind(*added);
        return true;
    }
    case Request::ClosePrinter:
        end_document();
        return false;
    case Request::StartDoc: {
        auto p = printer();
        if (!p)
            return true;
        if (m_job) {
            error = ERROR_INVALID_PRINTER_STATE;
            return true;
        }
        JobSpec spec;
        spec.document = r.text(kMaxTextBytes);
        spec.output_file = r.text(kMaxTextBytes);
        spec.datatype = r.text(kMaxDatatypeBytes);
        if (!r.ok()) {
            error = ERROR_INVALID_PARAMETER;
            return true;
        }
        // The request's own datatype wins, then the printer's default, then RAW.
        if (spec.datatype.empty())
            spec.datatype = p->datatype.empty() ? "RAW" : p->datatype;
        spec.printer = p->name;
        spec.port = p->port;
        spec.driver = p->driver;
        spec.user = user_name();
        auto created = jobs.create(std::move(spec));
        if (!check(created))
            return true;
        m_job = *created;
        m_job_cancelled = false;
        // The data file's descriptor travels with the reply, so the client can append to the file
        // itself instead of sending Write requests.
        m_pass = jobs.data_file(m_job);
        out.u32(m_job);
        return true;
    }
    case Request::StartPage:
    case Request::EndPage:
        if (m_job_cancelled) {
            error = ERROR_PRINT_CANCELLED;
            return true;
        }
        // StartPage counts a page, while EndPage only checks the job. A client that writes to the
        // file directly learns of a cancel through these calls.
        if (document())
            owner_call(request == Request::StartPage ? jobs.add_page(m_job) : jobs.check_open(m_job));
        return true;
    case Request::Write: {
        if (m_job_cancelled) {
            error = ERROR_PRINT_CANCELLED;
            return true;
        }
        auto data = r.bytes(kMaxWriteBytes);
        if (!r.ok()) {
            error = ERROR_INVALID_PARAMETER;
            return true;
        }
        if (!document())
            return true;
        auto written = jobs.write(m_job, data.data(), data.size());
        if (owner_call(written))
            out.u32(*written);
        return true;
    }
    case Request::EndDoc:
        if (m_job_cancelled) {
            m_job_cancelled = false;
            error = ERROR_PRINT_CANCELLED;
            return true;
        }
        if (!document())
            return true;
        // The job must be complete before a worker is ensured, as workers take complete jobs only.
        // A completion that fails aborts the job, so it does not linger half spooled, and the
        // client gets the reason.
        if (auto done = jobs.complete(m_job); !done) {
            jobs.abort(m_job);
            fail(done.error());
        } else {
            m_service.ensure_worker(catalog.printer(*m_printer).value_or(PrinterRecord{}).port);
        }
        m_job = 0;
        return true;
    case Request::Abort:
        // The cancelled job is already gone, which is what the client asks for, so this succeeds
        // and clears the flag.
        if (m_job_cancelled) {
            m_job_cancelled = false;
            return true;
        }
        if (document())
            end_document();
        return true;
    case Request::GetJob: {
        const uint32_t id = r.u32();
        if (!printer())
            return true;
        auto job = jobs.record(id, *m_printer);
        if (!job)
            error = ERROR_INVALID_PARAMETER;
        else
            put(out, *job);
        return true;
    }
    case Request::SetJob: {
        const uint32_t id = r.u32(), command = r.u32();
        if (!printer())
            return true;
        // Checked before the cast, because JobCommand has values for 1 to 3 only.
        if (command < JOB_CONTROL_PAUSE || command > JOB_CONTROL_CANCEL) {
            error = ERROR_INVALID_PARAMETER;
            return true;
        }
        auto done = jobs.control(id, *m_printer, JobCommand(command), m_caller);
        if (!check(done))
            return true;
        log_line("job " + std::to_string(id) + ": command " + std::to_string(command));
        // A job still being spooled is deleted by its owner, which may be another connection, so
        // that client has to be told.
        if (*done)
            m_service.tell_owner_cancelled(id);
        return true;
    }
    case Request::EnumJobs: {
        const uint32_t first = r.u32(), count = r.u32();
        if (!printer())
            return true;
        auto all = jobs.list(*m_printer);
        std::vector<JobRecord> some;
        // With five jobs, first 2 and count 2 give the jobs at index 2 and 3. A first at or past
        // the end gives an empty list, not an error.
        for (size_t i = first; i < all.size() && some.size() < count; ++i)
            some.push_back(std::move(all[i]));
        put_list(out, some);
        return true;
    }
    case Request::GetPrinter: {
        auto p = printer();
        if (p) {
            // The count is taken from the job table at each request and set on this copy of the
            // record.
            p->jobs = jobs.count(p->name);
            put(out, *p);
        }
        return true;
    }
    case Request::DeletePrinter: {
        auto p = printer();
        // The catalog entry goes first, so a StartDoc that looks the printer up afterwards fails.
        // Then the existing jobs are cancelled, and last the workers of ports without a printer
        // are stopped.
        if (!p || !check(catalog.delete_printer(p->name)))
            return true;
        for (uint32_t id : jobs.cancel_all(p->name))
            m_service.tell_owner_cancelled(id);
        log_line("printer deleted: " + p->name);
        m_service.retire_unused_workers();
        return true;
    }
    case Request::GetDriver: {
        auto p = printer();
        if (!p)
            return true;
        auto d = catalog.driver(p->driver);
        if (!d) {
            error = ERROR_UNKNOWN_PRINTER_DRIVER;
            return true;
        }
        // Empty names stay empty, so the client can tell a missing file from a path.
        for (auto* file : {&d->driver_path, &d->data_file, &d->config_file, &d->help_file})
            if (!file->empty())
                *file = Catalog::system_path(*file);
        put(out, *d);
        return true;
    }
    case Request::EnumPrinters: {
        auto all = catalog.printers();
        for (auto& p : all)
            p.jobs = jobs.count(p.name);
        put_list(out, all);
        return true;
    }
    case Request::AddDriver: {
        DriverRecord d;
        get(r, d);
        if (!r.ok())
            error = ERROR_INVALID_PARAMETER;
        else
            check(catalog.add_driver(d));
        return true;
    }
    case Request::DeleteDriver: {
        const std::string name = r.text(kMaxNameBytes);
        check(catalog.delete_driver(name));
        return true;
    }
    case Request::AddMonitor: {
        MonitorRecord m;
        get(r, m);
        if (!r.ok())
            error = ERROR_INVALID_PARAMETER;
        else if (check(catalog.add_monitor(m)))
            log_line("monitor added: " + m.name + " (" + m.library + ")");
        return true;
    }
    case Request::DeleteMonitor: {
        const std::string name = r.text(kMaxNameBytes);
        check(catalog.delete_monitor(name));
        return true;
    }
    case Request::EnumMonitors:
        put_list(out, catalog.monitors());
        return true;
    case Request::EnumPorts:
        put_list(out, catalog.ports());
        return true;
    case Request::DeviceCaps: {
        const std::string name = r.text(kMaxNameBytes);
        const uint32_t capability = r.u32();
        // The name comes from the request, so this works on a connection that has no bound
        // printer. An unknown printer and a printer without a driver record give the same error.
        auto p = r.ok() ? catalog.printer(name) : std::nullopt;
        auto d = p ? catalog.driver(p->driver) : std::nullopt;
        if (!d)
            error = ERROR_INVALID_PRINTER_NAME;
        else
            out.u32(capability == DC_DRIVER ? d->version : kDriverSpecVersion);
        return true;
    }
    default:
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
}

Result<std::unique_ptr<Service>> Service::create() {
    open_log();
    // The lock comes before the socket, so a second spooler fails here without touching the socket
    // of the running one. From the return below, the service owns both descriptors.
    QVR_TRY_ASSIGN(const int lock, take_instance_lock());
    auto listener = vxd::wire::open_socket(vxd::wire::SocketRole::Listen, socket_path());
    if (!listener) {
        ::close(lock);
        return listener.error();
    }
    return std::unique_ptr<Service>(new Service(lock, listener->release()));
}

Service::Service(int instance_lock, int listener)
    : m_instance_lock(instance_lock), m_listener(listener),
      m_jobs(machine::windows_dir() / "SPOOL" / "PRINTERS", machine::root() / "spooler" / "nextjob") {}

Service::~Service() {
    {
        std::lock_guard lock(m_connections_mutex);
        // Connections go first, since their threads use the workers and the job table. Destroying
        // each one joins its thread.
        m_connections.clear();
    }
    std::lock_guard lock(m_workers_mutex);
    // All are asked to stop before any is joined, so they wind down side by side rather than one
    // after another.
    for (auto& [port, worker] : m_workers)
        worker->stop();
    m_workers.clear();
    if (m_listener >= 0)
        ::close(m_listener);
    if (m_instance_lock >= 0)
        ::close(m_instance_lock);
}

void Service::ensure_worker(const std::string& name) {
    const std::string port = upper(name);
    if (port.empty())
        return;
    std::lock_guard lock(m_workers_mutex);
    // A new port gets an empty slot that is filled below. A worker that is already stopping still
    // holds its slot; run() removes it once finished and calls here again if the port has jobs.
    auto& worker = m_workers[port];
    if (!worker)
        worker = std::make_unique<PortWorker>(port, m_jobs, m_catalog, m_monitors);
}

void Service::tell_owner_cancelled(uint32_t job) {
    // The lock keeps the connections alive during the calls, because run() erases them under the
    // same mutex.
    std::lock_guard lock(m_connections_mutex);
    for (auto& c : m_connections)
        c->tell_if_owner(job);
}

void Service::retire_unused_workers() {
    const auto printers = m_catalog.printers();
    std::lock_guard lock(m_workers_mutex);
    // A port shared by two printers keeps its worker when one of them is deleted. stop() does not
    // wait; run() erases the worker after its thread has finished.
    for (auto& [port, worker] : m_workers)
        if (std::none_of(printers.begin(), printers.end(), [&](const auto& p) { return upper(p.port) == port; }))
            worker->stop();
}

bool Service::try_exit() {
    return vxd::wire::close_when_unwanted(start_lock_path(), socket_path(), m_listener, m_instance_lock);
}

void Service::run() {
    // Done before the first accept, so no client is served from a table that lacks the jobs left
    // on disk.
    m_jobs.recover([&](const std::string& printer) -> std::optional<std::string> {
        auto p = m_catalog.printer(printer);
        return p ? std::optional<std::string>(p->port) : std::nullopt;
    });
    const uint32_t idle_limit = m_catalog.setting("IdleExitMs", kDefaultIdleExitMs);
    uint32_t idle_since = kernel::get_tick_count();
    for (;;) {
        bool idle;
        {
            std::lock_guard lock(m_connections_mutex);
            std::erase_if(m_connections, [](const auto& c) { return c->finished(); });
            idle = m_connections.empty() && !m_jobs.busy();
        }
        {
            std::lock_guard lock(m_workers_mutex);
            std::erase_if(m_workers, [](const auto& w) { return w.second->finished(); });
        }
        // A job may have come for a port whose thread was ending.
        for (const auto& port : m_jobs.ports_with_jobs())
            ensure_worker(port);
        if (!idle)
            idle_since = kernel::get_tick_count();
        else if (kernel::get_tick_count() - idle_since >= idle_limit && try_exit())
            break;
        // Only processes of the spooler's own user may use it.
        bool refused = false;
        const int fd = vxd::wire::accept_own_user(m_listener, &refused);
        if (refused)
            log_line("connection of another user refused");
        // A negative result sends the loop round again, to the cleanup and the idle check above.
        if (fd < 0)
            continue;
        // Held from before the thread starts until the connection is listed, so a cancel notice
        // for a job it creates at once waits for the lock and still finds it.
        std::lock_guard lock(m_connections_mutex);
        auto c = std::make_unique<Connection>(*this, fd);
        c->start();
        m_connections.push_back(std::move(c));
    }
    log_line("idle; exiting");
    std::lock_guard lock(m_workers_mutex);
    // The exit was taken with no unfinished jobs, so the workers are waiting in next() or ending.
    // Clearing the map joins them and leaves the destructor none to stop.
    for (auto& [port, worker] : m_workers)
        worker->stop();
    m_workers.clear();
}

} // namespace qvr::spooler::daemon
