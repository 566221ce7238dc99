#include "platform/spooler/Protocol.h"

#include "platform/machine/Machine.h"

namespace qvr::spooler {
namespace {

using vxd::wire::Reader;
using vxd::wire::Writer;

// One field list per record serves both directions.
struct Out {
    Writer& w;
    void operator()(const std::string& s, uint32_t) { w.text(s); }
    void operator()(uint32_t v) { w.u32(v); }
};
struct In {
    Reader& r;
    void operator()(std::string& s, uint32_t max) { s = r.text(max); }
    void operator()(uint32_t& v) { v = r.u32(); }
};

template <typename V, typename R> void fields(V&& v, R& r) {
    if constexpr (std::is_same_v<std::remove_const_t<R>, PrinterRecord>) {
        v(r.name, kMaxNameBytes), v(r.port, kMaxNameBytes), v(r.driver, kMaxNameBytes);
        v(r.datatype, kMaxDatatypeBytes), v(r.comment, kMaxTextBytes), v(r.monitor, kMaxNameBytes);
        v(r.attributes), v(r.status), v(r.jobs);
    } else if constexpr (std::is_same_v<std::remove_const_t<R>, JobRecord>) {
        v(r.id), v(r.printer, kMaxNameBytes), v(r.user, kMaxNameBytes), v(r.document, kMaxTextBytes);
        v(r.datatype, kMaxDatatypeBytes), v(r.output_file, kMaxTextBytes), v(r.driver, kMaxNameBytes);
        v(r.status), v(r.position), v(r.total_pages), v(r.pages_printed), v(r.size);
        v(r.submitted_low), v(r.submitted_high);
    } else if constexpr (std::is_same_v<std::remove_const_t<R>, DriverRecord>) {
        v(r.name, kMaxNameBytes), v(r.driver_path, kMaxTextBytes), v(r.data_file, kMaxTextBytes);
        v(r.config_file, kMaxTextBytes), v(r.help_file, kMaxTextBytes), v(r.dependent_files, kMaxTextBytes);
        v(r.monitor, kMaxNameBytes), v(r.datatype, kMaxDatatypeBytes), v(r.version);
    } else if constexpr (std::is_same_v<std::remove_const_t<R>, MonitorRecord>) {
        v(r.name, kMaxNameBytes), v(r.library, kMaxTextBytes);
    } else {
        v(r.name, kMaxNameBytes), v(r.monitor, kMaxNameBytes), v(r.description, kMaxTextBytes);
    }
}

} // namespace

void put(Writer& w, const PrinterRecord& r) { fields(Out{w}, r); }
void put(Writer& w, const JobRecord& r) { fields(Out{w}, r); }
void put(Writer& w, const DriverRecord& r) { fields(Out{w}, r); }
void put(Writer& w, const MonitorRecord& r) { fields(Out{w}, r); }
void put(Writer& w, const PortRecord& r) { fields(Out{w}, r); }
void get(Reader& r, PrinterRecord& out) { fields(In{r}, out); }
void get(Reader& r, JobRecord& out) { fields(In{r}, out); }
void get(Reader& r, DriverRecord& out) { fields(In{r}, out); }
void get(Reader& r, MonitorRecord& out) { fields(In{r}, out); }
void get(Reader& r, PortRecord& out) { fields(In{r}, out); }

std::filesystem::path socket_path() { return machine::runtime_dir() / "spooler.sock"; }
std::filesystem::path start_lock_path() { return machine::runtime_dir() / "spooler.start.lock"; }
std::filesystem::path instance_lock_path() { return machine::runtime_dir() / "spooler.lock"; }

} // namespace qvr::spooler
