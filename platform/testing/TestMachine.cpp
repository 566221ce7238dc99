#include "platform/testing/TestMachine.h"

#include "platform/machine/Machine.h"

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <sys/mman.h>

namespace qvr::testing {

TestMachine::TestMachine() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvr-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_root = tmpl;
    ::setenv("QVR_MACHINE", m_root.c_str(), 1);
}

void TestMachine::set_time_scale(double scale) { std::ofstream(m_root / "time_scale") << scale << "\n"; }

TestMachine::~TestMachine() {
    // Shared-memory objects of this machine live outside its root.
    if (const std::string prefix = machine::shm_prefix(); !prefix.empty()) {
        if (DIR* d = ::opendir("/dev/shm")) {
            while (dirent* e = ::readdir(d)) {
                if (std::string_view(e->d_name).starts_with(prefix)) {
                    std::string path(1, '/');
                    path.append(e->d_name);
                    ::shm_unlink(path.c_str());
                }
            }
            ::closedir(d);
        }
    }
    if (!std::getenv("QVR_KEEP_TEST_MACHINE")) {
        // A kernel host of this machine may still be writing its last files
        // as it exits: try again for a moment until the root is gone.
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::error_code ec;
            std::filesystem::remove_all(m_root, ec);
            if (!std::filesystem::exists(m_root, ec))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

} // namespace qvr::testing
