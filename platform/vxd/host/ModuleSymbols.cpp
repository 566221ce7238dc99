/*
 * Looks up an exported data symbol by walking a module's section headers to its dynamic symbol
 * table and the string table linked to it. Each size is bounded before memory is reserved for it,
 * and every read goes through read_at(), which checks it against the file's length. A malformed
 * file gives an error, while a well-formed one without the symbol gives false.
 */
#include "platform/vxd/host/ModuleSymbols.h"

#include "platform/base/UniqueFd.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qvr::vxd::host {
namespace {

// Bounds on what is read of a module file.
constexpr uint64_t kMaxSections = 4096;
// Applies to the symbol table and the string table separately.
constexpr uint64_t kMaxTableBytes = 64u << 20;

Error not_a_module(const std::filesystem::path& file) {
    return Error::with(ENOEXEC, file.filename().string() + " is not a 64-bit shared object");
}

// Reads `size` bytes at `offset`, which must lie inside the file of `file_size` bytes.
bool read_at(int fd, uint64_t file_size, uint64_t offset, uint64_t size, void* out) {
    // Subtracting instead of adding offset and size avoids a wrap on huge values. In a file of
    // 1000 bytes, 200 bytes at 900 fail because only 100 remain.
    if (offset > file_size || size > file_size - offset)
        return false;
    return ::pread(fd, out, size, off_t(offset)) == ssize_t(size);
}

} // namespace

Result<bool> defines_data_symbol(const std::filesystem::path& file, std::string_view name) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return Error::from_errno("cannot read " + file.filename().string());
    struct stat st {};
    // Opening a directory for reading succeeds, so the file type needs its own check.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return not_a_module(file);
    const auto file_size = uint64_t(st.st_size);

    Elf64_Ehdr header{};
    // The read comes first, so the fields are judged only once filled. A section count of 0, which
    // ELF also uses for counts too large for the field, is refused.
    if (!read_at(fd.get(), file_size, 0, sizeof header, &header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_DYN ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shnum > kMaxSections)
        return not_a_module(file);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!read_at(fd.get(), file_size, header.e_shoff, sections.size() * sizeof(Elf64_Shdr), sections.data()))
        return not_a_module(file);

    for (const Elf64_Shdr& table : sections) {
        if (table.sh_type != SHT_DYNSYM)
            continue;
        if (table.sh_link >= sections.size() || table.sh_entsize != sizeof(Elf64_Sym) ||
            table.sh_size > kMaxTableBytes)
            return not_a_module(file);
        const Elf64_Shdr& strings = sections[table.sh_link];
        if (strings.sh_size > kMaxTableBytes)
            return not_a_module(file);
        // The division drops a partial last entry: 50 bytes hold 2 symbols of 24.
        std::vector<Elf64_Sym> symbols(table.sh_size / sizeof(Elf64_Sym));
        std::vector<char> names(strings.sh_size);
        if (!read_at(fd.get(), file_size, table.sh_offset, symbols.size() * sizeof(Elf64_Sym), symbols.data()) ||
            !read_at(fd.get(), file_size, strings.sh_offset, names.size(), names.data()))
            return not_a_module(file);
        for (const Elf64_Sym& s : symbols) {
            // Undefined entries are imports, not definitions. Weak symbols and functions are
            // passed over, as are names starting outside the string table.
            if (s.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(s.st_info) != STT_OBJECT ||
                ELF64_ST_BIND(s.st_info) != STB_GLOBAL || s.st_name >= names.size())
                continue;
            const char* at = names.data() + s.st_name;
            const size_t room = names.size() - s.st_name;
            // Comparing lengths first rules out mere prefixes and keeps memcmp inside the table,
            // even if the last name lacks its NUL.
            if (::strnlen(at, room) == name.size() && std::memcmp(at, name.data(), name.size()) == 0)
                return true;
        }
    }
    return false;
}

} // namespace qvr::vxd::host
