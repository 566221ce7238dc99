/*
 * Serves print clients on a unix socket, with a thread for each connection, and hands completed
 * jobs to port workers. A Connection loops over receive, handle and reply, working on the catalog
 * and job table that the Service owns; a document it opened stays its own until it is completed,
 * aborted or cancelled. The thread in Service::run accepts connections, clears away finished
 * connections and workers, starts workers for ports with jobs and decides when to exit. One mutex
 * guards the connection list and another the worker map. create() must succeed before run() is
 * called, and run() sets the stall limit before it accepts anyone.
 */
#include "platform/spooler/daemon/Service.h"

#include "platform/kernel/Clock.h"
#include "platform/machine/Machine.h"
#include "platform/spooler/Protocol.h"
#include "platform/spooler/Spooler.h"
#include "platform/spooler/daemon/Log.h"

#include <algorithm>
#include <new>
#include <atomic>
#include <cctype>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace qvr::spooler::daemon {
namespace {

using vxd::wire::Reader;
using vxd::wire::Writer;

// Defaults for the IdleExitMs and ReplyStallMs settings, which run() reads once at its start.
constexpr uint32_t kDefaultIdleExitMs = 30000;
constexpr uint32_t kDefaultReplyStallMs = 10000;
constexpr DWORD kDriverSpecVersion = 0x400;

// Takes an exclusive flock without waiting, so a second spooler gives up at once. The lock lasts
// as long as the returned descriptor stays open, so the Service keeps it as a member; O_CLOEXEC
// keeps it from passing to a program the process executes.
Result<UniqueFd> take_instance_lock() {
    UniqueFd fd(::open(instance_lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return Error::from_errno("spooler: instance lock");
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return Error::with(EEXIST, "spooler: another spooler runs for this machine");
    return fd;
}

// The effective user's name for job records, cut to 64 bytes; a user without a passwd entry
// becomes "user".
std::string user_name() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return std::string(pw->pw_name).substr(0, 64);
    return "user";
}

// Makes port names comparable without regard to case, so "lpt1:" and "LPT1:" share one worker. The
// cast matters because toupper is undefined for negative char values.
std::string upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A connection from the spooler's own process comes from a monitor it loaded.
Caller caller_of(pid_t peer) { return peer == ::getpid() ? Caller::Monitor : Caller::Other; }

// A send that ran into the socket's send time-out, or a DontWait send that found no room, fails
// with one of these codes.
bool backed_up(const Error& e) { return e.code == EAGAIN || e.code == EWOULDBLOCK; }

} // namespace

// One client connection and its thread. Its sends wait at most the stall
// limit (the socket's send time-out); a client that has not taken one by
// then is cut off. A cancel notice comes from another connection's thread,
// which never waits for this client: it sends the notice only when it can
// at once, else leaves it to whoever is sending.
class Connection {
public:
    Connection(Service& service, UniqueFd fd, pid_t peer) : m_service(service), m_fd(std::move(fd)),
                                                             m_peer(peer), m_caller(caller_of(peer)) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Joining here means that destroying a connection whose thread still serves waits until that
    // thread ends. The service's loop avoids the wait by dropping connections only once finished()
    // is true.
    ~Connection() {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Turns the exception of a failed thread start into a result. The descriptor is still in place
    // then, so the caller can take it back with release_fd() and answer the client; once the
    // thread runs, the descriptor must stay here.
    [[nodiscard]] Result<void> start() {
        try {
            m_thread = std::thread([this] { serve_or_end(); });
        } catch (const std::system_error& e) {
            return Error::with(e.code().value(), std::string("no thread for another connection: ") + e.what());
        }
        return {};
    }
    UniqueFd release_fd() { return std::move(m_fd); }
    pid_t peer_pid() const { return m_peer; }
    bool finished() const { return m_finished; }
    // The cancel notice, when this connection spools the job.
    void tell_if_owner(uint32_t job) {
        // Runs on the thread of whoever cancelled the job, which is why m_job is atomic. Zero
        // means no open document and must not match.
        if (job == 0 || m_job != job)
            return;
        // The notice is stored before the send is tried, so that a thread now holding the send
        // lock finds it when it looks again.
        m_notice = job;
        send_notice();
    }

private:
    // Serves; a connection that memory runs out for ends alone, its document aborted.
    void serve_or_end() {
        try {
            serve();
        } catch (const std::bad_alloc&) {
            log_line("connection of process " + std::to_string(m_peer) + ": out of memory; ended");
            ::shutdown(m_fd.get(), SHUT_RDWR);
            // The serving loop was left by the exception, so its closing steps are repeated here:
            // first the document, then m_finished.
            end_document();
            m_finished = true;
        }
    }
    void serve();
    // Handles one request; false ends the connection after the reply.
    bool handle(Request request, Reader& r, Writer& out, uint32_t& error);
    uint32_t bind(const PrinterRecord& printer);
    void end_document();
    // Sends a notice left to send, unless another thread is sending: that
    // one looks again when it is done.
    void send_notice();
    // Ends a client's stream that cannot go on; its thread then ends the connection.
    void cut_off(const Error& why);

    Service& m_service;
    UniqueFd m_fd;
    const pid_t m_peer;
    std::thread m_thread;
    std::atomic<bool> m_finished{false};
    std::mutex m_send_mutex;              // replies and notices
    std::atomic<uint32_t> m_notice{0};    // a cancel notice to send
    // Set by StartDoc and reset to -1 after the reply; it is not closed here.
    int m_pass = -1;                      // a descriptor to go with the reply
    std::optional<std::string> m_printer; // the bound printer's stored name
    std::atomic<uint32_t> m_job{0};       // the open document's job
    // Set when a call for the open document finds its job cancelled. Until EndDoc, Abort or a new
    // StartDoc clears it, page and write requests get ERROR_PRINT_CANCELLED instead of the error
    // for a missing document.
    bool m_job_cancelled = false;
    const Caller m_caller;
};

// Shuts the stream down but does not close it: the connection's own thread may be using the
// descriptor, and a closed number could be reused for another file. The shutdown makes that
// thread's next receive fail, which ends serve().
void Connection::cut_off(const Error& why) {
    if (backed_up(why))
        log_line("connection of process " + std::to_string(m_peer) + ": it takes nothing it is sent; cut off");
    ::shutdown(m_fd.get(), SHUT_RDWR);
}

void Connection::send_notice() {
    // No notice is lost between threads: the holder of the lock calls this function, or repeats
    // this loop, after letting go, and so sees a notice stored while it was sending. The exchange
    // lets one thread take the notice, so it goes out once.
    while (m_notice != 0) {
        std::unique_lock lock(m_send_mutex, std::try_to_lock);
        if (!lock)
            return;
        if (const uint32_t job = m_notice.exchange(0); job != 0)
            if (auto sent = vxd::wire::send(m_fd.get(), vxd::wire::Kind(Request::Cancelled), Writer().u32(job).body(),
                                            vxd::wire::SendMode::DontWait);
                !sent)
                cut_off(sent.error());
    }
}

void Connection::serve() {
    const auto stall_limit = m_service.m_stall_limit;
    for (;;) {
        // A failed receive covers a client that closed, broke the stream or was cut off. All of
        // these leave the loop and reach end_document() below.
        auto m = vxd::wire::receive(m_fd.get(), request_body_limit, stall_limit);
        if (!m)
            break;
        Reader r(m->body);
        Writer out;
        uint32_t error = 0;
        const bool more = handle(Request(m->kind), r, out, error);
        Writer reply;
        // The reply starts with the error code, zero for success. Results follow only on success,
        // so whatever a failing request had already written to out is dropped.
        reply.u32(error);
        std::vector<uint8_t> body = reply.body();
        if (error == 0)
            body.insert(body.end(), out.body().begin(), out.body().end());
        {
            std::lock_guard lock(m_send_mutex);
            // The data file's descriptor travels only with a successful reply.
            auto sent = error == 0 && m_pass >= 0
                            ? send_with_descriptor(m_fd.get(), Request::Reply, body, m_pass)
                            : vxd::wire::send(m_fd.get(), vxd::wire::Kind(Request::Reply), body);
            if (!sent)
                cut_off(sent.error());
        }
        // Picks up a cancel notice that another thread had to leave while the reply held the lock,
        // so this must come after the lock is released.
        send_notice();
        m_pass = -1;
        if (!more)
            break;
    }
    end_document();
    // Must come last: once it is true, the service's loop may destroy this object, and its
    // destructor joins this thread.
    m_finished = true;
}

// Aborts the open document, if there is one. A completed job is not touched, because EndDoc has
// already set m_job to zero.
void Connection::end_document() {
    if (m_job) {
        m_service.m_jobs.abort(m_job);
        m_job = 0;
    }
}

uint32_t Connection::bind(const PrinterRecord& printer) {
    m_printer = printer.name;
    return 0;
}

bool Connection::handle(Request request, Reader& r, Writer& out, uint32_t& error) {
    auto& catalog = m_service.m_catalog;
    auto& jobs = m_service.m_jobs;
    // Zero would read as success in the reply, so an error whose code is zero or negative is sent
    // as ERROR_INVALID_PARAMETER.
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
        // Looked up anew for each request, since another connection may have deleted or changed
        // the printer after this one was bound to it.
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
        // The aborted job's number is cleared at once, so that neither a late cancel notice nor
        // the end of the connection acts on it again.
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
        // A connection is bound to one printer for its whole life. A second open is answered with
        // an error but leaves the first binding and the connection in place, while a failed first
        // open ends the connection.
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
        // The document's own datatype wins, then the printer's, then RAW: an empty request on a
        // printer set to "TEXT" gives "TEXT", and on a printer with none gives "RAW".
        if (spec.datatype.empty())
            spec.datatype = p->datatype.empty() ? "RAW" : p->datatype;
        spec.printer = p->name;
        spec.port = p->port;
        spec.driver = p->driver;
        spec.user = user_name();
        auto created = jobs.create(std::move(spec));
        if (!check(created))
            return true;
        // From here on a cancel by another connection can find this one as the owner, and an early
        // end of the connection aborts the job.
        m_job = *created;
        m_job_cancelled = false;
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
        // EndPage changes no page count; it only checks that the job is still open, which lets the
        // client learn of a cancellation here too.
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
        // The job is already gone, so this reports the cancellation one last time and makes the
        // connection ready for another StartDoc.
        if (m_job_cancelled) {
            m_job_cancelled = false;
            error = ERROR_PRINT_CANCELLED;
            return true;
        }
        if (!document())
            return true;
        // A job that cannot be completed is aborted, so it does not stay behind half made. Either
        // way m_job is cleared below, and from then on the end of the connection leaves the job
        // alone.
        if (auto done = jobs.complete(m_job); !done) {
            jobs.abort(m_job);
            fail(done.error());
        } else {
            // If the printer was deleted meanwhile, the empty record gives an empty port, for
            // which ensure_worker does nothing.
            m_service.ensure_worker(catalog.printer(*m_printer).value_or(PrinterRecord{}).port);
        }
        m_job = 0;
        return true;
    case Request::Abort:
        // Unlike EndDoc, this succeeds after a cancellation, since the client wanted the document
        // gone anyway.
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
        // The bound printer's name goes into the lookup along with the number.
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
        // Accepts the commands from pause to cancel, 1 to 3, so 0 and 4 are refused before the
        // cast to JobCommand.
        if (command < JOB_CONTROL_PAUSE || command > JOB_CONTROL_CANCEL) {
            error = ERROR_INVALID_PARAMETER;
            return true;
        }
        auto done = jobs.control(id, *m_printer, JobCommand(command), m_caller);
        if (!check(done))
            return true;
        log_line("job " + std::to_string(id) + ": command " + std::to_string(command));
        // True asks for a notice to the connection that is still spooling this job;
        // tell_owner_cancelled finds it by the job number.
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
        // Returns one window of the list: with 12 jobs, first 10 and count 5 give the jobs at
        // indexes 10 and 11. A start past the end gives an empty list, not an error.
        for (size_t i = first; i < all.size() && some.size() < count; ++i)
            some.push_back(std::move(all[i]));
        put_list(out, some);
        return true;
    }
    case Request::GetPrinter: {
        auto p = printer();
        if (p) {
            p->jobs = jobs.count(p->name);
            put(out, *p);
        }
        return true;
    }
    case Request::DeletePrinter: {
        auto p = printer();
        // The order matters: the printer leaves the catalog first, so later StartDoc requests for
        // it fail; then its jobs are cancelled and their owners told. Workers are retired last,
        // because that step reads the catalog to see which ports are still used.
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
        // File names become full system paths in the reply's copy; an empty name stays empty, so
        // the client can still tell that the driver has no such file.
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
    // Names its printer in the request, so it works on a connection that has opened none. A
    // missing printer and a missing driver give the same error.
    case Request::DeviceCaps: {
        const std::string name = r.text(kMaxNameBytes);
        const uint32_t capability = r.u32();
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

// The instance lock comes before the socket, so a second spooler stops before it tries to listen.
Result<std::unique_ptr<Service>> Service::create() {
    open_log();
    QVR_TRY_ASSIGN(UniqueFd lock, take_instance_lock());
    QVR_TRY_ASSIGN(vxd::wire::Listener listener, vxd::wire::listen_at(socket_path()));
    return std::unique_ptr<Service>(new Service(std::move(lock), std::move(listener)));
}

Service::Service(UniqueFd instance_lock, vxd::wire::Listener listener)
    : m_instance_lock(std::move(instance_lock)), m_listener(std::move(listener)),
      m_gate(kMaxConnections, kMaxConnectionsPerProcess, &Service::refuse),
      m_jobs(machine::windows_dir() / "SPOOL" / "PRINTERS", machine::root() / "spooler" / "nextjob") {}

// Connections go first, because their threads may still start workers and use the job table. After
// a normal run() both containers are already empty; this serves a Service destroyed without one.
Service::~Service() {
    {
        std::lock_guard lock(m_connections_mutex);
        m_connections.clear();
    }
    std::lock_guard lock(m_workers_mutex);
    for (auto& [port, worker] : m_workers)
        worker->stop();
    m_workers.clear();
}

void Service::refuse(UniqueFd fd, const std::string& why) {
    log_line("connection refused: " + why);
    // Has the same form as an ordinary error reply. It is sent without waiting because the
    // accepting thread must not be held up by a refused client.
    const auto body = Writer().u32(uint32_t(ERROR_TOO_MANY_OPEN_FILES)).body();
    (void)vxd::wire::send(fd.get(), vxd::wire::Kind(Request::Reply), body, vxd::wire::SendMode::DontWait);
}

void Service::accept_one() {
    vxd::wire::Accepted accepted = m_gate.accept(m_listener.fd.get());
    // Only processes of the spooler's own user may use it.
    if (accepted.error == EACCES)
        log_line("connection of another user refused");
    if (!accepted.fd)
        return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(m_stall_limit).count();
    // Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. It is set
    // before the connection's thread starts, so it covers every reply.
    const timeval stall{time_t(us / 1000000), suseconds_t(us % 1000000)};
    (void)::setsockopt(accepted.fd.get(), SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
    // Held from the count until the new connection is in the list, so a cancel notice that needs
    // the list waits and then finds it.
    std::lock_guard lock(m_connections_mutex);
    const auto of_peer = std::count_if(m_connections.begin(), m_connections.end(),
                                       [&](const auto& c) { return c->peer_pid() == accepted.pid; });
    if (!m_gate.admit(accepted, m_connections.size(), size_t(of_peer)))
        return;
    try {
        auto c = std::make_shared<Connection>(*this, std::move(accepted.fd), accepted.pid);
        if (auto started = c->start(); !started)
            return m_gate.refuse(c->release_fd(), started.error().describe());
        m_connections.push_back(std::move(c));
    } catch (const std::bad_alloc&) {
        // The connection went with its half-made record, unanswered.
        log_line("connection refused: out of memory");
    }
}

void Service::ensure_worker(const std::string& name) {
    const std::string port = upper(name);
    if (port.empty())
        return;
    std::lock_guard lock(m_workers_mutex);
    // The lookup creates an empty entry for a new port. If the thread cannot start, the entry is
    // erased again, since the loops over m_workers call each worker without a null check.
    auto& worker = m_workers[port];
    if (worker)
        return;
    try {
        worker = std::make_unique<PortWorker>(port, m_jobs, m_catalog, m_monitors);
    } catch (const std::system_error& e) {
        // No thread to be had now: the jobs wait on disk, and the service's
        // loop asks again.
        m_workers.erase(port);
        log_line("no thread for port " + port + ": " + e.what());
    }
}

void Service::tell_owner_cancelled(uint32_t job) {
    // The copied pointers keep the connections alive while the notices go out, and the mutex is
    // free by then, so a notice delays neither accepting nor another cancel.
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(m_connections_mutex);
        all = m_connections;
    }
    for (auto& c : all)
        c->tell_if_owner(job);
}

void Service::retire_unused_workers() {
    const auto printers = m_catalog.printers();
    std::lock_guard lock(m_workers_mutex);
    // Only asks the threads to stop; run() removes a worker once it reports finished, so a monitor
    // that hangs does not hold up the request that deleted the printer.
    for (auto& [port, worker] : m_workers)
        if (std::none_of(printers.begin(), printers.end(), [&](const auto& p) { return upper(p.port) == port; }))
            worker->stop();
}

bool Service::try_exit() {
    return vxd::wire::close_when_unwanted(start_lock_path(), m_listener, m_instance_lock);
}

void Service::run() {
    // Gives the job table the current port of each recovered job's printer, or nothing when that
    // printer no longer exists. Runs before any worker or connection can touch the table.
    m_jobs.recover([&](const std::string& printer) -> std::optional<std::string> {
        auto p = m_catalog.printer(printer);
        return p ? std::optional<std::string>(p->port) : std::nullopt;
    });
    const uint32_t idle_limit = m_catalog.setting("IdleExitMs", kDefaultIdleExitMs);
    // A setting of 0 is raised to 1 before the conversion, because a zero SO_SNDTIMEO means no
    // time-out at all.
    m_stall_limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        kernel::real_duration(std::max<uint32_t>(m_catalog.setting("ReplyStallMs", kDefaultReplyStallMs), 1)));
    uint32_t idle_since = kernel::get_tick_count();
    for (;;) {
        bool idle;
        {
            std::lock_guard lock(m_connections_mutex);
            std::erase_if(m_connections, [](const auto& c) { return c->finished(); });
            idle = m_connections.empty() && !m_jobs.busy();
        }
        {
            // Finished workers must leave the map before the ports are checked below, since
            // ensure_worker leaves an existing entry as it is.
            std::lock_guard lock(m_workers_mutex);
            std::erase_if(m_workers, [](const auto& w) { return w.second->finished(); });
        }
        // A job may have come for a port whose thread was ending.
        for (const auto& port : m_jobs.ports_with_jobs())
            ensure_worker(port);
        // Any activity restarts the idle period. The unsigned subtraction stays right when the
        // tick count wraps: from 0xFFFFFF00 to 0x100 it gives 512. When try_exit() refuses, the
        // loop goes on accepting and asks again on the next pass.
        if (!idle)
            idle_since = kernel::get_tick_count();
        else if (kernel::get_tick_count() - idle_since >= idle_limit && try_exit())
            break;
        accept_one();
    }
    log_line("idle; exiting");
    std::lock_guard lock(m_workers_mutex);
    // All workers are asked to stop before clear() joins the first, so they close their ports side
    // by side and not one after another.
    for (auto& [port, worker] : m_workers)
        worker->stop();
    m_workers.clear();
}

} // namespace qvr::spooler::daemon
