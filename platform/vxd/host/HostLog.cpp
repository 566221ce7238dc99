#include "platform/vxd/host/HostLog.h"

#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace qvr::vxd::host {
namespace {

std::mutex g_mutex;
int g_fd = -1;

} // namespace

void open_host_log(const std::filesystem::path& path) {
    std::lock_guard lock(g_mutex);
    if (g_fd < 0)
        g_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void host_log(std::string_view line) {
    std::lock_guard lock(g_mutex);
    if (g_fd < 0)
        return;
    std::string text = "qvrkernelhost[" + std::to_string(::getpid()) + "]: ";
    text.append(line);
    text.push_back('\n');
    if (::write(g_fd, text.data(), text.size()) < 0)
        return;
}

} // namespace qvr::vxd::host
