#pragma once
// A machine for the uninstaller's tests: its script, win.ini, SYSTEM.INI
// and registry written and read back, and the log lines of the run.

#include "uninstaller/Engine.h"
#include "uninstaller/Log.h"

#include "platform/files/FileManagement.h"
#include "platform/files/WindowsPath.h"
#include "platform/settings/Profile.h"
#include "platform/settings/Registry.h"
#include "platform/testing/TestMachine.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qvr::uninstaller::testing {

// Reading and writing the machine's files, settings and registry, and the
// run's log lines; a mixin of the uninstaller's fixtures.
class MachineProbe {
public:
    static constexpr const char* kScript = "C:\\WINDOWS\\SYSTEM\\QVRSWEEP.INF";

    void start_log() {
        set_log_sink([this](const std::string& line) { m_log.push_back(line); });
        run.script_path = kScript;
    }
    static void stop_log() { set_log_sink(nullptr); }

    static std::filesystem::path host(const std::string& windows_path) { return *files::to_host_path(windows_path); }
    static void write_file(const std::string& windows_path, const std::string& text) {
        std::filesystem::create_directories(host(windows_path).parent_path());
        std::ofstream(host(windows_path), std::ios::binary) << text;
    }
    static std::string read_file(const std::string& windows_path) {
        std::ifstream in(host(windows_path), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool exists(const std::string& windows_path) {
        return GetFileAttributesA(windows_path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    static void script(const std::string& text) { write_file(kScript, text); }

    static std::string win_ini(const char* section, const char* key) {
        char buffer[1024];
        GetProfileStringA(section, key, "(none)", buffer, sizeof buffer);
        return buffer;
    }
    static void set_win_ini(const char* section, const char* key, const char* value) {
        WriteProfileStringA(section, key, value);
    }

    static void make_key(HKEY root, const std::string& path, const char* value_name = nullptr,
                         const std::string& value = "") {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        if (value_name)
            RegSetValueExA(k, value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1));
        RegCloseKey(k);
    }
    static bool has_key(HKEY root, const std::string& path) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return false;
        RegCloseKey(k);
        return true;
    }
    static bool has_value(HKEY root, const std::string& path, const char* name) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return false;
        DWORD size = 0;
        const bool there = RegQueryValueExA(k, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
        RegCloseKey(k);
        return there;
    }

    const std::vector<std::string>& log() const { return m_log; }
    bool logged(const std::string& line) const { return std::find(m_log.begin(), m_log.end(), line) != m_log.end(); }
    size_t logged_count(const std::string& prefix) const {
        return std::count_if(m_log.begin(), m_log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    std::string log_text() const {
        std::string out;
        for (const std::string& l : m_log)
            out += l + "\n";
        return out;
    }

    UninstallRun run;

private:
    std::vector<std::string> m_log;
};

class UninstallTest : public qvr::testing::MachineTest, public MachineProbe {
protected:
    // A spooler that a run starts (the fixed list opens printers) ends soon
    // after the test.
    void SetUp() override {
        start_log();
        HKEY k = nullptr;
        const DWORD idle_exit_ms = 300;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Spooler", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &k, nullptr);
        RegSetValueExA(k, "IdleExitMs", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&idle_exit_ms), sizeof idle_exit_ms);
        RegCloseKey(k);
    }
    void TearDown() override { stop_log(); }
};

// Ends the machine's Program Manager service, which a test's conversation started.
void end_progman_service();

} // namespace qvr::uninstaller::testing
