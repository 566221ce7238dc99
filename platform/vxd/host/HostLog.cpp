#include "platform/vxd/host/HostLog.h"

#include "platform/base/BoundedLog.h"

#include <string>
#include <unistd.h>

namespace qvr::vxd::host {
namespace {

BoundedLog& the_log() {
    static BoundedLog log;
    return log;
}

} // namespace

void open_host_log(const std::filesystem::path& path, uint64_t limit) { the_log().open(path, limit); }

void host_log(std::string_view line) {
    std::string text = "qvrkernelhost[" + std::to_string(::getpid()) + "]: ";
    text.append(line);
    text.push_back('\n');
    the_log().append(text);
}

} // namespace qvr::vxd::host
