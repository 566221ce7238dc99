/*
 * Keeps print jobs in an in-memory map and mirrors each finished one to its own file, so the map
 * can be rebuilt at the next start. An entry goes from Spooling through Queued and Printing to
 * Ending; one mutex guards the map, and one condition variable tells despooling threads of
 * changes. recover() fills the table first; after that create(), the owner's writes and complete()
 * bring a job in, and next(), ending() and finish() take it out. Slow writes of job data happen
 * outside the lock, so code that takes the lock again must rely on who may erase an entry in each
 * state.
 */
#include "platform/spooler/daemon/Jobs.h"

#include "platform/spooler/daemon/Log.h"

#include "platform/spooler/Spooler.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvr::spooler::daemon {
namespace {

using vxd::wire::Reader;
using vxd::wire::Writer;

// A complete job's data file ends in the job's description, its length and
// kTrailerMagic; a file without them is a job that was never completed.
constexpr uint32_t kHeaderMagic = 0x44485351; // "QSHD"
// Raise this when header_of() changes its fields: recover() deletes files whose version differs,
// so jobs queued under the old layout are lost.
constexpr uint32_t kHeaderVersion = 2;
constexpr uint32_t kHeaderMax = 4096;
constexpr uint32_t kTrailerMagic = 0x444E4551; // "QEND"
// Two 32-bit words: the description's length, then kTrailerMagic.
constexpr uint32_t kFooterBytes = 8;
constexpr uint32_t kMaxJobId = 99999; // file names hold five digits
// Prints of a job a spooler did not live to end before it is put aside.
constexpr uint32_t kUnendedPrintsLimit = 2;
constexpr const char* kPutAsideText = "put aside: the spooler stopped twice while printing it";

// Compares without regard to case. The lengths are compared first because std::equal takes no end
// for the second string, and the casts keep negative chars out of tolower, where they are
// undefined.
bool same(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Makes names created or removed in a folder last through a power loss. Best effort: a folder that
// cannot be opened or synced is passed over.
void sync_dir(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        (void)::fsync(fd.get());
}

// The description at the end of a complete job's data file, and where the
// data ends.
std::optional<std::vector<uint8_t>> read_trailer(int fd, uint64_t* data_size) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) < kFooterBytes)
        return std::nullopt;
    // Read from the end backwards. In a file of 1000 bytes whose footer gives a length of 120, the
    // footer is at 992, the description at 872, and the data is the first 872 bytes.
    const uint64_t file_size = uint64_t(st.st_size);
    uint32_t footer[2];
    // The length is held to kHeaderMax before the sum, so the sum cannot overflow; the last test
    // keeps the subtraction for data_size from going below zero.
    if (::pread(fd, footer, sizeof footer, off_t(file_size - kFooterBytes)) != ssize_t(sizeof footer) ||
        footer[1] != kTrailerMagic || footer[0] > kHeaderMax || footer[0] + kFooterBytes > file_size)
        return std::nullopt;
    std::vector<uint8_t> bytes(footer[0]);
    *data_size = file_size - kFooterBytes - footer[0];
    if (::pread(fd, bytes.data(), bytes.size(), off_t(*data_size)) != ssize_t(bytes.size()))
        return std::nullopt;
    return bytes;
}

Error cancelled_error() { return Error::with(ERROR_PRINT_CANCELLED, "job cancelled"); }

} // namespace

// A folder that cannot be made is not reported here; create() then fails when it opens the job's
// file. The chmod calls make the rights exact whatever the umask was.
JobTable::JobTable(fs::path folder, fs::path counter) : m_folder(std::move(folder)), m_counter(std::move(counter)) {
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    ::chmod(m_folder.parent_path().c_str(), 0700);
    ::chmod(m_folder.c_str(), 0700);
}

// The name is nine characters, as in 00042.SPL for job 42; recover() skips names of another
// length, so the two must change together.
fs::path JobTable::data_path(uint32_t id) const {
    char name[16];
    std::snprintf(name, sizeof name, "%05u.SPL", id);
    return m_folder / name;
}

// The field order is the one recover() reads. 64-bit values go as low word, then high word. The
// paused flag takes a full word whether set or not, which lets control() overwrite the description
// without moving the footer. The port is left out because recover() asks for the printer's current
// one.
std::vector<uint8_t> JobTable::header_of(const Job& job) {
    Writer w;
    w.u32(kHeaderMagic).u32(kHeaderVersion).u32(job.id);
    for (const auto* s : {&job.spec.printer, &job.spec.driver, &job.spec.user, &job.spec.document,
                          &job.spec.output_file, &job.spec.datatype})
        w.text(*s);
    w.u32(job.pages).u32(uint32_t(job.size)).u32(uint32_t(job.size >> 32));
    w.u32(uint32_t(job.submitted)).u32(uint32_t(uint64_t(job.submitted) >> 32)).u32(job.paused ? 1 : 0);
    return w.body();
}

fs::path JobTable::tries_path(uint32_t id) const {
    char name[16];
    std::snprintf(name, sizeof name, "%05u.TRY", id);
    return m_folder / name;
}

// A missing or short file counts as no prints begun.
uint32_t JobTable::unended_prints(uint32_t id) const {
    UniqueFd fd(::open(tries_path(id).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    uint32_t count = 0;
    if (!fd || ::pread(fd.get(), &count, sizeof count, 0) != sizeof count)
        return 0;
    return count;
}

// Written before the monitor sees the job, so a spooler that dies in the
// monitor leaves the count behind.
void JobTable::count_print_begun(uint32_t id, uint32_t before) {
    // Opened without O_TRUNC, so the four bytes are replaced in place. It is not synced: the count
    // outlives the process, but a power loss may drop it.
    UniqueFd fd(::open(tries_path(id).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    const uint32_t count = before + 1;
    if (fd)
        (void)!::pwrite(fd.get(), &count, sizeof count, 0);
}

// The count goes before the data: recover() looks for .SPL files, so a .TRY file left alone would
// stay and count against a later job given the same id. Files already gone are no error.
void JobTable::remove_files(uint32_t id) {
    ::unlink(tries_path(id).c_str());
    ::unlink(data_path(id).c_str());
    sync_dir(m_folder);
}

// Call it before other threads use the table: the files are read and m_id_file is set without the
// lock.
void JobTable::recover(const std::function<std::optional<std::string>(const std::string&)>& port_of) {
    std::vector<std::pair<int64_t, Job>> found;
    // Collected and deleted after the walk, so the folder does not change while it is being read.
    std::vector<uint32_t> stale;
    uint32_t highest = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_folder, ec)) {
        const std::string name = entry.path().filename().string();
        unsigned id = 0;
        char ext[8] = {};
        // Takes five digits and .SPL, so 00042.SPL gives 42. The .TRY files, id 0 and foreign
        // names are left alone.
        if (std::sscanf(name.c_str(), "%5u.%3s", &id, ext) != 2 || id == 0 || name.size() != 9 ||
            std::string(ext) != "SPL")
            continue;
        // Files about to be deleted count too, so their ids are not handed out again straight
        // away.
        highest = std::max<uint32_t>(highest, id);
        UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        uint64_t data_size = 0;
        auto bytes = fd ? read_trailer(fd.get(), &data_size) : std::nullopt;
        Job job;
        if (bytes) {
            Reader r(*bytes);
            // A mismatch stops these reads early and the fields below then come out shifted; that
            // does no harm, as a job that is not ours is dropped whatever it holds.
            const bool ours = r.u32() == kHeaderMagic && r.u32() == kHeaderVersion && r.u32() == id;
            job.id = id;
            job.spec.printer = r.text(kMaxNameBytes);
            job.spec.driver = r.text(kMaxNameBytes);
            job.spec.user = r.text(kMaxNameBytes);
            job.spec.document = r.text(kMaxTextBytes);
            job.spec.output_file = r.text(kMaxTextBytes);
            job.spec.datatype = r.text(kMaxDatatypeBytes);
            job.pages = r.u32();
            job.size = r.u32();
            job.size |= uint64_t(r.u32()) << 32;
            job.submitted = int64_t(r.u32());
            job.submitted |= int64_t(uint64_t(r.u32()) << 32);
            job.paused = r.u32() != 0;
            const auto port = port_of(job.spec.printer);
            // Besides a sound description, the job needs a printer that still has a port, and a
            // recorded size equal to the bytes found before the description.
            if (ours && r.ok() && r.at_end() && port && job.size == data_size) {
                job.spec.port = *port;
                job.state = State::Queued;
                job.unended_prints = unended_prints(id);
                // The first print writes 1; if the spooler dies, the next start reads 1 and queues
                // the job again. The second print writes 2, and the start after another death
                // reads 2 and sets the job aside.
                if (job.unended_prints >= kUnendedPrintsLimit) {
                    job.paused = job.error = true;
                    job.status_text = kPutAsideText;
                    log_line("job " + std::to_string(id) + ": " + kPutAsideText);
                }
                found.emplace_back(job.submitted, std::move(job));
                continue;
            }
        }
        stale.push_back(id);
    }
    for (uint32_t id : stale)
        remove_files(id);
    // The order numbers are not kept on disk, so they are dealt anew by time of submission. Times
    // are in whole seconds; the id settles ties.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
    });
    m_id_file.reset(::open(m_counter.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    uint32_t counted = 0;
    if (m_id_file && ::pread(m_id_file.get(), &counted, sizeof counted, 0) != sizeof counted)
        counted = 0;
    std::lock_guard lock(m_mutex);
    // With 57 in the counter and 41 the highest file, the next id is 57; with no counter it is 42.
    // A value past the limit is brought back to 1 by create().
    m_next_id = std::max(counted, highest + 1);
    for (auto& [submitted, job] : found) {
        job.order = m_next_order++;
        const uint32_t id = job.id;
        m_jobs.emplace(id, std::move(job));
    }
    m_changed.notify_all();
}

// Reserves the id under the lock, opens the file without it, then fills in the entry. In between,
// the entry's Spooling state keeps next() from taking it, and its presence keeps another create()
// off the id.
Result<uint32_t> JobTable::create(JobSpec spec) {
    uint32_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        // Tries each id at most once. After 99999 the count goes round to 1, and ids still in the
        // table are stepped over.
        for (uint32_t tries = 0; tries < kMaxJobId && id == 0; ++tries) {
            if (m_next_id == 0 || m_next_id > kMaxJobId)
                m_next_id = 1;
            if (!m_jobs.count(m_next_id))
                id = m_next_id;
            ++m_next_id;
        }
        if (id == 0)
            return Error::with(ERROR_NOT_ENOUGH_MEMORY, "no free job id");
        m_jobs[id].state = State::Spooling; // taken
        if (m_id_file)
            (void)!::pwrite(m_id_file.get(), &m_next_id, sizeof m_next_id, 0);
    }
    // O_TRUNC clears whatever an earlier job left under this id. O_APPEND puts the owner's own
    // writes, write() and the trailer one after another without a shared offset to keep.
    UniqueFd fd(::open(data_path(id).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    std::lock_guard lock(m_mutex);
    if (!fd) {
        // Gives the reserved id back; the counter has already moved past it.
        m_jobs.erase(id);
        return Error::with(ERROR_DISK_FULL, "spool file");
    }
    Job& job = m_jobs[id];
    job.spec = std::move(spec);
    job.id = id;
    // The place in the queue is fixed when spooling starts, not when it ends: of two queued jobs,
    // the one created first prints first even if it was completed last.
    job.order = m_next_order++;
    job.submitted = int64_t(::time(nullptr));
    job.data = std::move(fd);
    return id;
}

// Gives -1 for an unknown job or one past spooling. Unlike open_data(), it still hands out the
// file of a cancelled job. The table keeps ownership, so the caller must not close it.
int JobTable::data_file(uint32_t id) {
    std::lock_guard lock(m_mutex);
    auto it = m_jobs.find(id);
    return it == m_jobs.end() || it->second.state != State::Spooling ? -1 : it->second.data.get();
}

Result<uint32_t> JobTable::write(uint32_t id, const uint8_t* data, size_t size) {
    QVR_TRY_ASSIGN(const int fd, open_data(id));
    // Only the owner writes or closes the data file, so it stays open here.
    const size_t done = write_fully(fd, data, size);
    // A partial write is returned as a smaller count, not an error; only a non-empty write that
    // stored nothing fails.
    if (done == 0 && size > 0)
        return Error::with(ERROR_DISK_FULL, "spool file full");
    return uint32_t(done);
}

Result<void> JobTable::add_page(uint32_t id) {
    QVR_TRY(check_open(id));
    std::lock_guard lock(m_mutex);
    // The entry is still there although the lock was let go after the check: other threads merely
    // mark a Spooling job, and its removal is left to the owner's complete() or abort().
    ++m_jobs[id].pages;
    return {};
}

Result<void> JobTable::check_open(uint32_t id) {
    QVR_TRY(open_data(id));
    return {};
}

// The state is tested first, so a job past spooling reports a missing document even if it was also
// cancelled. The descriptor is used after the lock is released, which holds because the owner
// alone closes it.
Result<int> JobTable::open_data(uint32_t id) {
    std::lock_guard lock(m_mutex);
    auto it = m_jobs.find(id);
    if (it == m_jobs.end() || it->second.state != State::Spooling)
        return Error::with(ERROR_SPL_NO_STARTDOC, "no document");
    if (it->second.cancelled)
        return cancelled_error();
    return it->second.data.get();
}

// Appends the description and footer, syncs, then queues the job. If an earlier step fails, the
// job stays in Spooling with its file open until abort() removes it.
Result<void> JobTable::complete(uint32_t id) {
    QVR_TRY_ASSIGN(const int fd, open_data(id));
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return Error::with(ERROR_DISK_FULL, "spool file");
    std::vector<uint8_t> trailer;
    {
        std::lock_guard lock(m_mutex);
        Job& job = m_jobs[id];
        // Taken before the trailer is appended, so it is the length of the data alone and the
        // offset where the description starts.
        job.size = uint64_t(st.st_size);
        trailer = header_of(job);
    }
    const uint32_t footer[2] = {uint32_t(trailer.size()), kTrailerMagic};
    trailer.insert(trailer.end(), reinterpret_cast<const uint8_t*>(footer),
                   reinterpret_cast<const uint8_t*>(footer) + sizeof footer);
    // One sync puts the data and the mark of its completion on disk; the
    // folder's sync, the file's name.
    if (write_fully(fd, trailer.data(), trailer.size()) != trailer.size() || ::fsync(fd) != 0)
        return Error::with(ERROR_DISK_FULL, "spool file sync");
    sync_dir(m_folder);
    std::lock_guard lock(m_mutex);
    Job& job = m_jobs[id];
    job.data.reset();
    // control() and cancel_all() only mark a Spooling job, so the mark must be looked at again
    // here, under the same lock that queues it; otherwise a cancelled job could be printed.
    if (job.cancelled) {
        // Cancelled while it was being put on disk: it goes now.
        m_jobs.erase(id);
        remove_files(id);
        return cancelled_error();
    }
    job.state = State::Queued;
    m_changed.notify_all();
    return {};
}

void JobTable::abort(uint32_t id) {
    std::lock_guard lock(m_mutex);
    auto it = m_jobs.find(id);
    // Does nothing once the job is queued, so a late call cannot delete a completed job.
    if (it == m_jobs.end() || it->second.state != State::Spooling)
        return;
    m_jobs.erase(it);
    remove_files(id);
    m_changed.notify_all();
}

Result<bool> JobTable::control(uint32_t id, const std::string& printer, JobCommand command, Caller caller) {
    std::unique_lock lock(m_mutex);
    auto it = m_jobs.find(id);
    if (it == m_jobs.end() || !same(it->second.spec.printer, printer))
        return Error::with(ERROR_INVALID_PARAMETER, "no such job");
    Job& job = it->second;
    switch (command) {
    case JobCommand::Pause:
    case JobCommand::Resume: {
        job.paused = command == JobCommand::Pause;
        // Only recover() sets a status text, so this picks out jobs put aside at start. Resuming
        // any other job leaves its error flag and its count alone.
        if (command == JobCommand::Resume && !job.status_text.empty()) {
            // Taken up again, counted from none.
            job.status_text.clear();
            job.error = false;
            job.unended_prints = 0;
            ::unlink(tries_path(id).c_str());
        }
        // Only a queued job's pause is written to disk; a job being printed is paused in memory
        // alone.
        if (job.state == State::Queued && !job.cancelled) {
            // Kept across a restart: the description of the same length, in place.
            const auto header = header_of(job);
            const uint64_t at = job.size;
            // The header and offset were copied first, because another thread may erase the job
            // while the lock is off. Neither `job` nor `it` may be used after this.
            lock.unlock();
            // No O_CREAT: if the job was cancelled in the gap, its file must not come back.
            UniqueFd fd(::open(data_path(id).c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
            if (fd)
                (void)!::pwrite(fd.get(), header.data(), header.size(), off_t(at));
            lock.lock();
        }
        break;
    }
    case JobCommand::Cancel:
        // The entry stays until finish(); only the printed flag changes.
        if (job.state == State::Ending && caller == Caller::Monitor) {
            job.printed = true; // the monitor's word that the job is done
        } else if (job.state == State::Queued) {
            m_jobs.erase(it);
            remove_files(id);
        } else {
            // True for the first cancel alone, so the owner is not told twice.
            const bool tell_owner = job.state == State::Spooling && !job.cancelled;
            job.cancelled = true;
            if (job.state != State::Spooling)
                remove_files(id); // a spooler that starts again never finds it
            m_changed.notify_all();
            return tell_owner;
        }
        break;
    default:
        return Error::with(ERROR_INVALID_PARAMETER, "unknown job command");
    }
    m_changed.notify_all();
    return false;
}

// Call with the lock held: it walks the whole table to find the job's position.
JobRecord JobTable::record_of(const Job& job) {
    JobRecord r;
    r.id = job.id;
    r.printer = job.spec.printer;
    r.user = job.spec.user;
    r.document = job.spec.document;
    r.datatype = job.spec.datatype;
    r.output_file = job.spec.output_file;
    r.driver = job.spec.driver;
    r.status = (job.paused ? JOB_STATUS_PAUSED : 0) | (job.error ? JOB_STATUS_ERROR : 0) |
               (job.cancelled ? JOB_STATUS_DELETING : 0) | (job.state == State::Spooling ? JOB_STATUS_SPOOLING : 0) |
               (job.state == State::Printing || job.state == State::Ending ? JOB_STATUS_PRINTING : 0) |
               (job.printed ? JOB_STATUS_PRINTED : 0);
    r.status_text = job.status_text;
    r.total_pages = job.pages;
    r.pages_printed = job.pages_printed;
    uint64_t size = job.size;
    struct stat st{};
    // job.size stays 0 until complete() sets it, so a job still being spooled shows the file's
    // present length.
    if (job.state == State::Spooling && job.data && ::fstat(job.data.get(), &st) == 0)
        size = uint64_t(st.st_size);
    // The record has 32 bits for the size; 5 GiB shows as 4294967295.
    r.size = uint32_t(std::min<uint64_t>(size, UINT32_MAX));
    r.submitted_low = uint32_t(job.submitted);
    r.submitted_high = uint32_t(uint64_t(job.submitted) >> 32);
    // Counts from 1 over the printer's jobs in any state. With orders 3, 7 and 9, the job with
    // order 7 is at position 2.
    uint32_t position = 1;
    for (const auto& [other_id, other] : m_jobs)
        if (same(other.spec.printer, job.spec.printer) && other.order < job.order)
            ++position;
    r.position = position;
    return r;
}

std::optional<JobRecord> JobTable::record(uint32_t id, const std::string& printer) {
    std::lock_guard lock(m_mutex);
    auto it = m_jobs.find(id);
    if (it == m_jobs.end() || !same(it->second.spec.printer, printer))
        return std::nullopt;
    return record_of(it->second);
}

std::vector<JobRecord> JobTable::list(const std::string& printer) {
    std::lock_guard lock(m_mutex);
    std::vector<const Job*> jobs;
    for (const auto& [id, job] : m_jobs)
        if (same(job.spec.printer, printer))
            jobs.push_back(&job);
    // The map runs by id, and ids start again at 1 after 99999, so the order number decides. The
    // pointers hold because the lock is kept throughout.
    std::sort(jobs.begin(), jobs.end(), [](const Job* a, const Job* b) { return a->order < b->order; });
    std::vector<JobRecord> out;
    for (const Job* j : jobs)
        out.push_back(record_of(*j));
    return out;
}

uint32_t JobTable::count(const std::string& printer) {
    std::lock_guard lock(m_mutex);
    return uint32_t(std::count_if(m_jobs.begin(), m_jobs.end(),
                                  [&](const auto& e) { return same(e.second.spec.printer, printer); }));
}

std::vector<uint32_t> JobTable::cancel_all(const std::string& printer) {
    std::vector<uint32_t> spooling;
    std::lock_guard lock(m_mutex);
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        Job& job = it->second;
        if (!same(job.spec.printer, printer)) {
            ++it;
            continue;
        }
        if (job.state == State::Queued) {
            // Before the erase, since `job` refers into the entry.
            remove_files(job.id);
            it = m_jobs.erase(it);
            continue;
        }
        // Jobs already cancelled are not returned again.
        if (job.state == State::Spooling && !job.cancelled)
            spooling.push_back(job.id);
        else if (job.state != State::Spooling)
            remove_files(job.id);
        job.cancelled = true;
        ++it;
    }
    m_changed.notify_all();
    return spooling;
}

// `stop` runs with the table's lock held, so it must not call the table's methods. It is asked
// before a job is looked for, so a stop wins over a job that is ready.
std::optional<DespoolJob> JobTable::next(const std::string& port, const std::function<bool()>& stop) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (stop())
            return std::nullopt;
        const Job* best = nullptr;
        for (const auto& [id, job] : m_jobs)
            if (job.state == State::Queued && !job.paused && same(job.spec.port, port) &&
                (!best || job.order < best->order))
                best = &job;
        if (best) {
            DespoolJob d{best->id,        best->spec.printer,    best->spec.document, best->spec.output_file,
                         best->spec.datatype, data_path(best->id), best->size};
            Job& job = m_jobs[best->id];
            job.state = State::Printing;
            // Done before the job is handed out, and under the lock, so a cancel cannot delete the
            // files in between and have the count file made again afterwards.
            count_print_begun(job.id, job.unended_prints);
            m_changed.notify_all();
            return d;
        }
        m_changed.wait(lock);
    }
}

// Sets the error flag only; the state was already changed by next(). An id no longer in the table
// is ignored.
void JobTable::printing(uint32_t id, bool error) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_jobs.find(id); it != m_jobs.end())
        it->second.error = error;
}

// A missing job counts as cancelled, so waits on it end. It takes no lock because the waits call
// it while holding the mutex, which cannot be locked twice.
bool JobTable::gone_or_cancelled(uint32_t id) const {
    auto it = m_jobs.find(id);
    return it == m_jobs.end() || it->second.cancelled;
}

bool JobTable::paused(uint32_t id) const {
    auto it = m_jobs.find(id);
    return it != m_jobs.end() && it->second.paused;
}

bool JobTable::cancelled(uint32_t id) {
    std::lock_guard lock(m_mutex);
    return gone_or_cancelled(id);
}

void JobTable::hold_while_paused(uint32_t id) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return gone_or_cancelled(id) || !paused(id); });
}

bool JobTable::wait_retry(uint32_t id, std::chrono::nanoseconds delay) {
    std::unique_lock lock(m_mutex);
    // A pause or a resume meanwhile ends the wait: a resumed job retries at once.
    const bool was_paused = paused(id);
    m_changed.wait_for(lock, delay, [&] { return gone_or_cancelled(id) || paused(id) != was_paused; });
    m_changed.wait(lock, [&] { return gone_or_cancelled(id) || !paused(id); });
    return gone_or_cancelled(id);
}

void JobTable::printed_bytes(uint32_t id, uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_jobs.find(id); it != m_jobs.end())
        it->second.printed_bytes = bytes;
}

// From here control() treats the monitor's cancel as success, so call it before EndDocPort, not
// after.
void JobTable::ending(uint32_t id) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_jobs.find(id); it != m_jobs.end())
        it->second.state = State::Ending;
}

void JobTable::finish(uint32_t id) {
    std::lock_guard lock(m_mutex);
    // Files and entry go under one lock, so create() cannot hand out the id and open a new file
    // that this would delete.
    remove_files(id);
    m_jobs.erase(id);
    m_changed.notify_all();
}

bool JobTable::busy() {
    std::lock_guard lock(m_mutex);
    // A paused job waits on disk; it does not keep the spooler up.
    return std::any_of(m_jobs.begin(), m_jobs.end(),
                       [](const auto& e) { return e.second.state != State::Queued || !e.second.paused; });
}

void JobTable::wake_all() {
    // The lock matters: without it the wake could fall between a despooler's look at `stop` and
    // its wait, and be lost. Make `stop` return true before calling this.
    std::lock_guard lock(m_mutex);
    m_changed.notify_all();
}

std::vector<std::string> JobTable::ports_with_jobs() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    // Paused jobs count as well. Ports are compared exactly here, while next() ignores case, so
    // two spellings of a port are listed separately.
    for (const auto& [id, job] : m_jobs)
        if (job.state == State::Queued && std::find(out.begin(), out.end(), job.spec.port) == out.end())
            out.push_back(job.spec.port);
    return out;
}

} // namespace qvr::spooler::daemon
