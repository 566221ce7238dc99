/*
 * Works out the machine's drives from the entries of the machine root, afresh at each call, so a
 * changed entry counts from the next lookup on. find_drive decides what a letter stands for; the
 * other functions ask it, either letter by letter or to see whether a letter is taken.
 */
#include "platform/files/Drives.h"

#include "platform/base/WinTypes.h"
#include "platform/machine/Machine.h"

#include <cctype>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvr::files {
namespace {

std::string entry_name(const char* kind, char letter) {
    return std::string(kind) + static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
}

} // namespace

std::optional<Drive> find_drive(char letter) {
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (up < 'A' || up > 'Z')
        return std::nullopt;
    // Answered without a look at the disk, so C: exists even when its folder does not.
    if (up == 'C')
        return Drive{'C', DriveType::Fixed, machine::drive_c()};
    std::error_code ec;
    const fs::path cdrom = machine::root() / entry_name("cdrom_", up);
    // Looks at the link itself, so a drive whose target is gone is still found.
    if (fs::is_symlink(fs::symlink_status(cdrom, ec))) {
        // A relative target counts from the machine root, where the link lies.
        fs::path target = fs::read_symlink(cdrom, ec);
        if (!ec)
            return Drive{up, DriveType::CdRom, target.is_absolute() ? target : machine::root() / target};
    }
    const fs::path fixed = machine::root() / entry_name("drive_", up);
    if (fs::is_directory(fixed, ec))
        return Drive{up, DriveType::Fixed, fixed};
    return std::nullopt;
}

std::optional<Drive> drive_holding(const fs::path& host_path) {
    const fs::path path = host_path.lexically_normal();
    for (char l = 'C'; l <= 'Z'; ++l) {
        std::optional<Drive> d = find_drive(l);
        if (!d)
            continue;
        // Compared by whole components: "drive_cd" seen from "drive_c" is "../drive_cd" and so
        // lies outside.
        const fs::path rel = path.lexically_relative(d->folder.lexically_normal());
        if (!rel.empty() && *rel.begin() != "..")
            return d;
    }
    return std::nullopt;
}

uint32_t logical_drives() {
    uint32_t mask = 0;
    for (char l = 'A'; l <= 'Z'; ++l)
        if (find_drive(l))
            mask |= 1u << (l - 'A');
    return mask;
}

Result<void> set_cdrom_folder(char letter, const fs::path& folder) {
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (up < 'D' || up > 'Z' || (find_drive(up) && find_drive(up)->type != DriveType::CdRom))
        return Error::with(ERROR_INVALID_DRIVE, "not a free drive letter for a CD-ROM drive");
    std::error_code ec;
    const fs::path target = fs::absolute(folder, ec);
    if (ec)
        return Error::with(ec.value(), "absolute path of the CD-ROM folder");
    // A new link beside the old one, renamed over it: readers see one or the other.
    const fs::path link = machine::root() / entry_name("cdrom_", up);
    const fs::path temp = link.string() + ".new";
    // A link left by an interrupted call would make symlink fail.
    fs::remove(temp, ec);
    if (::symlink(target.c_str(), temp.c_str()) != 0)
        return Error::from_errno("symlink");
    if (::rename(temp.c_str(), link.c_str()) != 0)
        return Error::from_errno("rename");
    return {};
}

} // namespace qvr::files
