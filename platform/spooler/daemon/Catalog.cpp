/*
 * Keeps printers, drivers, monitors and ports as registry keys, and reads them afresh on each call
 * instead of holding records in memory. Most methods take m_mutex, scan a parent's subkeys to turn
 * the caller's spelling of a name into the stored one, then read or change that key. The helpers
 * in the unnamed namespace take no lock, so they can run while it is held. A driver may name a
 * monitor, and a printer needs a port and a driver, so installing goes monitor, driver, printer
 * and removal goes the other way. Printers are also written to win.ini after the registry.
 */
#include "platform/spooler/daemon/Catalog.h"

#include "platform/settings/Profile.h"
#include "platform/settings/RegistryStore.h"
#include "platform/settings/Registry.h"
#include "platform/spooler/Spooler.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace qvr::spooler::daemon {
namespace {

using settings::KeyPath;
using settings::RegistryStore;

// The paths below are built from this one when the program loads, so it has to stay defined before
// them in this file.
const KeyPath kPrint{settings::Hive::LocalMachine, {"System", "CurrentControlSet", "Control", "Print"}};
const KeyPath kPrinters = kPrint.joined("Printers");
const KeyPath kMonitors = kPrint.joined("Monitors");
const KeyPath kPorts = kPrint.joined("Ports");
const KeyPath kSpooler = kPrint.joined("Spooler");
const KeyPath kDrivers = kPrint.joined("Environments\\Windows 4.0\\Drivers");

// Pairs of port name and description; the constructor writes them when the registry has no Ports
// key.
const char* const kMachinePorts[][2] = {
    {"LPT1:", "Printer Port"}, {"LPT2:", "Printer Port"}, {"LPT3:", "Printer Port"}, {"FILE:", "Print to File"}};

RegistryStore& store() { return RegistryStore::machine(); }

// The name is appended as a single path part and is not split at separators here.
KeyPath child(const KeyPath& parent, const std::string& name) {
    KeyPath k = parent;
    k.parts.push_back(name);
    return k;
}

// Gives an empty string for a missing value or one that is not text, so callers can't tell those
// from a stored empty string.
std::string text(const KeyPath& key, const char* name) {
    auto v = store().query_value(key, name);
    if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ))
        return {};
    std::string s = v->data;
    // The stored data includes its terminator: "LPT1:" is kept as six bytes and comes back as five
    // characters. Anything after the first NUL is dropped.
    s.resize(::strnlen(s.c_str(), s.size()));
    return s.substr(0, kMaxTextBytes);
}

uint32_t number(const KeyPath& key, const char* name, uint32_t fallback) {
    auto v = store().query_value(key, name);
    // The size is checked along with the type because the copy below reads exactly four bytes.
    if (!v || v->type != REG_DWORD || v->data.size() != 4)
        return fallback;
    uint32_t n;
    std::memcpy(&n, v->data.data(), 4);
    return n;
}

// The terminator is appended by hand as part of the data, so "RAW" is stored as four bytes; text()
// strips it again.
Result<void> set_text(const KeyPath& key, const char* name, const std::string& value) {
    return store().set_value(key, name, REG_SZ, value + '\0');
}

// The four bytes are stored in the machine's own order, which number() reads back the same way.
Result<void> set_number(const KeyPath& key, const char* name, uint32_t value) {
    std::string data(4, '\0');
    std::memcpy(data.data(), &value, 4);
    return store().set_value(key, name, REG_DWORD, data);
}

// Asks for index 0, 1, 2 and so on until one has no key, and stops at kMaxListed at the latest.
// find_key searches this list, so a key past that limit would not be found by name either.
std::vector<std::string> subkeys(const KeyPath& key) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < kMaxListed; ++i) {
        auto name = store().subkey_at(key, i);
        if (!name)
            break;
        out.push_back(*name);
    }
    return out;
}

bool same(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// The stored name matching `name` without regard to case.
std::optional<std::string> find_key(const KeyPath& parent, const std::string& name) {
    for (auto& k : subkeys(parent))
        if (same(k, name))
            return k;
    return std::nullopt;
}

// Wraps a spooler error code so that a method can return it directly as its failed Result.
Error refused(DWORD code, const char* what) { return Error::with(int(code), what); }

// "QVRRAVL.DRV" -> "QVRRAVL": how win.ini names a printer's driver.
std::string driver_base(const std::string& path) {
    // Takes what follows the last slash, backslash or colon, or the whole string when there is
    // none. Only the last dot and what follows it are cut: "C:\X\A.B.DRV" becomes "A.B".
    std::string file = path.substr(path.find_last_of("\\/:") == std::string::npos ? 0 : path.find_last_of("\\/:") + 1);
    if (const auto dot = file.rfind('.'); dot != std::string::npos)
        file.resize(dot);
    return file;
}

// Expects the stored key name, as subkeys or find_key return it. The record's name is that key
// name; the "Name" value is not consulted.
PrinterRecord read_printer(const std::string& key_name) {
    const KeyPath key = child(kPrinters, key_name);
    PrinterRecord p;
    p.name = key_name;
    p.port = text(key, "Port");
    p.driver = text(key, "Printer Driver");
    p.datatype = text(key, "Datatype");
    p.comment = text(key, "Description");
    // The language monitor is the driver's, as the driver stands now.
    if (auto driver = find_key(kDrivers, p.driver))
        p.monitor = text(child(kDrivers, *driver), "Monitor");
    // A printer key without this value counts as queued and local, 0x1 | 0x40 = 0x41.
    p.attributes = number(key, "Attributes", PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL);
    p.status = number(key, "Status", 0);
    return p;
}

DriverRecord read_driver(const std::string& key_name) {
    const KeyPath key = child(kDrivers, key_name);
    DriverRecord d;
    d.name = key_name;
    d.driver_path = text(key, "Driver");
    d.data_file = text(key, "Data File");
    d.config_file = text(key, "Configuration File");
    d.help_file = text(key, "Help File");
    d.dependent_files = text(key, "Dependent Files");
    d.monitor = text(key, "Monitor");
    d.datatype = text(key, "Datatype");
    d.version = number(key, "Version", 0);
    return d;
}

// A bare file name of the system directory: no directory part, no drive.
bool bare_file_name(const std::string& s) {
    // The colon is refused with the slashes because "C:X.DLL" names a drive without using either.
    // system_path joins a file name to the system directory unchanged, so the name itself must not
    // lead elsewhere.
    return !s.empty() && s.size() <= 64 && s.find_first_of("\\/:") == std::string::npos && s != "." && s != ".." &&
           std::none_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20; });
}

} // namespace

bool valid_name(const std::string& name) {
    // A leading semicolon or bracket would make the win.ini line read as a comment or a section
    // header. An inner space is accepted, an outer one is not.
    if (name.empty() || name.size() > kMaxNameBytes || name.front() == ' ' || name.back() == ' ' ||
        name.front() == ';' || name.front() == '[')
        return false;
    // A backslash would split a registry path, a comma a list item, and an equals sign an ini key.
    // The parameter is unsigned so that bytes from 0x80 up pass; as negative chars they would fall
    // below 0x20 and be refused.
    return std::none_of(name.begin(), name.end(), [](unsigned char c) {
        return c < 0x20 || c == 0x7F || c == '\\' || c == ',' || c == '=' || c == '"';
    });
}

Catalog::Catalog() {
    std::lock_guard lock(m_mutex);
    // Ports is left out of this list on purpose of the check below, which has to see whether that
    // key was there already.
    for (const KeyPath& k : {kPrinters, kMonitors, kDrivers, kSpooler})
        (void)store().create_key(k);
    if (store().check_key(kPorts))
        return;
    // Reached only when there was no Ports key, so an existing port list is left as it stands.
    for (const auto& [name, description] : kMachinePorts) {
        const KeyPath k = child(kPorts, name);
        (void)store().create_key(k);
        (void)set_text(k, "Description", description);
        (void)set_text(k, "Monitor", "Local Port");
    }
}

// The lock spans both the listing and the reading, so no printer is added or deleted through this
// object between the two.
std::vector<PrinterRecord> Catalog::printers() {
    std::lock_guard lock(m_mutex);
    std::vector<PrinterRecord> out;
    for (const auto& k : subkeys(kPrinters))
        out.push_back(read_printer(k));
    return out;
}

std::optional<PrinterRecord> Catalog::printer(const std::string& name) {
    std::lock_guard lock(m_mutex);
    auto k = find_key(kPrinters, name);
    if (!k)
        return std::nullopt;
    return read_printer(*k);
}

// Checks everything before the first write, so a refused printer leaves no trace in the registry
// or win.ini. The returned record holds the values as stored, not as passed in.
Result<PrinterRecord> Catalog::add_printer(PrinterRecord p) {
    if (!valid_name(p.name))
        return refused(ERROR_INVALID_PRINTER_NAME, "invalid printer name");
    std::lock_guard lock(m_mutex);
    if (find_key(kPrinters, p.name))
        return refused(ERROR_PRINTER_ALREADY_EXISTS, "printer exists");
    auto port = find_key(kPorts, p.port);
    if (!port)
        return refused(ERROR_UNKNOWN_PORT, "unknown port");
    auto driver_key = find_key(kDrivers, p.driver);
    if (!driver_key)
        return refused(ERROR_UNKNOWN_PRINTER_DRIVER, "unknown driver");
    const DriverRecord driver = read_driver(*driver_key);
    // Port and driver take their stored spelling: a request for "lpt1:" is recorded as "LPT1:".
    p.port = *port;
    p.driver = driver.name;
    p.monitor = driver.monitor;
    // The caller's data type wins, then the driver's, then "RAW".
    if (p.datatype.empty())
        p.datatype = driver.datatype.empty() ? "RAW" : driver.datatype;
    // Attributes of 0 mean none were given and become queued; with the local bit added below, that
    // stores 0x41.
    if (p.attributes == 0)
        p.attributes = PRINTER_ATTRIBUTE_QUEUED;
    p.attributes |= PRINTER_ATTRIBUTE_LOCAL;
    const KeyPath key = child(kPrinters, p.name);
    QVR_TRY(store().create_key(key));
    QVR_TRY(set_text(key, "Name", p.name));
    QVR_TRY(set_text(key, "Port", p.port));
    QVR_TRY(set_text(key, "Printer Driver", p.driver));
    QVR_TRY(set_text(key, "Datatype", p.datatype));
    QVR_TRY(set_text(key, "Description", p.comment));
    QVR_TRY(set_number(key, "Attributes", p.attributes));
    QVR_TRY(set_number(key, "Status", 0));
    // With the driver file QVRRAVL.DRV on LPT1:, [Devices] gets "QVRRAVL,LPT1:" and [PrinterPorts]
    // gets "QVRRAVL,LPT1:,15,45". A driver without a file name is represented by its own name.
    const std::string device = driver_base(driver.driver_path.empty() ? driver.name : driver.driver_path);
    WriteProfileStringA("Devices", p.name.c_str(), (device + "," + p.port).c_str());
    WriteProfileStringA("PrinterPorts", p.name.c_str(), (device + "," + p.port + ",15,45").c_str());
    return p;
}

Result<void> Catalog::delete_printer(const std::string& name) {
    std::lock_guard lock(m_mutex);
    auto k = find_key(kPrinters, name);
    if (!k)
        return refused(ERROR_INVALID_PRINTER_NAME, "no such printer");
    // If the registry delete fails, win.ini is left untouched and the printer stays listed in both
    // places.
    QVR_TRY(store().delete_key(child(kPrinters, *k)));
    // A null value removes the entry. The stored spelling is used, and k is a copy that outlives
    // the deleted key.
    WriteProfileStringA("Devices", k->c_str(), nullptr);
    WriteProfileStringA("PrinterPorts", k->c_str(), nullptr);
    return {};
}

std::optional<DriverRecord> Catalog::driver(const std::string& name) {
    std::lock_guard lock(m_mutex);
    auto k = find_key(kDrivers, name);
    if (!k)
        return std::nullopt;
    return read_driver(*k);
}

Result<void> Catalog::add_driver(const DriverRecord& d) {
    if (!valid_name(d.name))
        return refused(ERROR_INVALID_PARAMETER, "invalid driver name");
    // Optional files may be empty; the driver file itself is required by the check after this
    // loop.
    for (const auto* file : {&d.driver_path, &d.data_file, &d.config_file, &d.help_file})
        if (!file->empty() && !bare_file_name(*file))
            return refused(ERROR_INVALID_PARAMETER, "driver files are bare file names");
    if (d.driver_path.empty())
        return refused(ERROR_INVALID_PARAMETER, "driver without a file");
    std::lock_guard lock(m_mutex);
    if (!d.monitor.empty() && !find_key(kMonitors, d.monitor))
        return refused(ERROR_UNKNOWN_PRINT_MONITOR, "unknown monitor");
    // Adding a known driver updates it under its stored spelling, where add_printer and
    // add_monitor refuse a duplicate. Every field is written, even an empty one, so no value of
    // the earlier entry remains.
    const KeyPath key = child(kDrivers, find_key(kDrivers, d.name).value_or(d.name));
    QVR_TRY(store().create_key(key));
    QVR_TRY(set_text(key, "Driver", d.driver_path));
    QVR_TRY(set_text(key, "Data File", d.data_file));
    QVR_TRY(set_text(key, "Configuration File", d.config_file));
    QVR_TRY(set_text(key, "Help File", d.help_file));
    QVR_TRY(set_text(key, "Dependent Files", d.dependent_files));
    QVR_TRY(set_text(key, "Monitor", d.monitor));
    QVR_TRY(set_text(key, "Datatype", d.datatype));
    QVR_TRY(set_number(key, "Version", d.version));
    return {};
}

Result<void> Catalog::delete_driver(const std::string& name) {
    std::lock_guard lock(m_mutex);
    auto k = find_key(kDrivers, name);
    if (!k)
        return refused(ERROR_UNKNOWN_PRINTER_DRIVER, "no such driver");
    // The scan and the delete share one lock, so add_printer can't attach a printer to the driver
    // in between.
    for (const auto& p : subkeys(kPrinters))
        if (same(text(child(kPrinters, p), "Printer Driver"), *k))
            return refused(ERROR_PRINTER_DRIVER_IN_USE, "driver in use");
    return store().delete_key(child(kDrivers, *k));
}

std::vector<MonitorRecord> Catalog::monitors() {
    std::lock_guard lock(m_mutex);
    std::vector<MonitorRecord> out;
    for (const auto& k : subkeys(kMonitors))
        out.push_back({k, text(child(kMonitors, k), "Driver")});
    return out;
}

std::optional<MonitorRecord> Catalog::monitor(const std::string& name) {
    std::lock_guard lock(m_mutex);
    auto k = find_key(kMonitors, name);
    if (!k)
        return std::nullopt;
    return MonitorRecord{*k, text(child(kMonitors, *k), "Driver")};
}

Result<void> Catalog::add_monitor(const MonitorRecord& m) {
    if (!valid_name(m.name))
        return refused(ERROR_INVALID_PARAMETER, "invalid monitor name");
    if (!bare_file_name(m.library))
        return refused(ERROR_INVALID_PARAMETER, "a monitor's library is a bare file name");
    std::lock_guard lock(m_mutex);
    // The existing entry is kept: changing a monitor's library takes a delete_monitor first.
    if (find_key(kMonitors, m.name))
        return refused(ERROR_PRINT_MONITOR_ALREADY_INSTALLED, "monitor exists");
    const KeyPath key = child(kMonitors, m.name);
    QVR_TRY(store().create_key(key));
    return set_text(key, "Driver", m.library);
}

Result<void> Catalog::delete_monitor(const std::string& name) {
    std::lock_guard lock(m_mutex);
    auto k = find_key(kMonitors, name);
    if (!k)
        return refused(ERROR_UNKNOWN_PRINT_MONITOR, "no such monitor");
    // A printer's key holds no monitor value. read_printer finds it through the printer's driver,
    // so a monitor is in use when some printer's driver names it.
    for (const auto& p : subkeys(kPrinters))
        if (same(read_printer(p).monitor, *k))
            return refused(ERROR_PRINT_MONITOR_IN_USE, "monitor in use");
    return store().delete_key(child(kMonitors, *k));
}

std::vector<PortRecord> Catalog::ports() {
    std::lock_guard lock(m_mutex);
    std::vector<PortRecord> out;
    for (const auto& k : subkeys(kPorts))
        out.push_back({k, text(child(kPorts, k), "Monitor"), text(child(kPorts, k), "Description")});
    return out;
}

// Reads a single value and changes nothing, so it does without m_mutex. A value that is missing or
// not a four-byte number gives the fallback.
uint32_t Catalog::setting(const char* name, uint32_t fallback) { return number(kSpooler, name, fallback); }

std::string Catalog::system_path(const std::string& file) { return "C:\\WINDOWS\\SYSTEM\\" + file; }

} // namespace qvr::spooler::daemon
