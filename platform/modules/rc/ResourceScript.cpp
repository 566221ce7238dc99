#include "ResourceScript.h"

#include "DialogScript.h"
#include "ScriptText.h"

#include "platform/files/Names.h"
#include "platform/files/StoreFile.h"

#include <charconv>
#include <cstring>
#include <cstdio>

namespace qvr::modules::rc {
namespace {

std::string_view take_word(std::string_view& s) {
    const size_t end = std::min(s.find_first_of(" \t"), s.size());
    std::string_view w = s.substr(0, end);
    s = trim(s.substr(end));
    return w;
}

void append_c_literal(std::string& out, std::string_view bytes) {
    out += '"';
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7F || c == '?') {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out += '"';
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t pos = 0; pos <= text.size();) {
        const size_t nl = std::min(text.find('\n', pos), text.size());
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

// `#define NAME value` (the line after "#define"); false when it is none.
bool take_define(std::string_view rest, Symbols& symbols) {
    rest = trim(rest);
    std::string name(take_word(rest));
    auto value = evaluate(rest, symbols);
    if (name.empty() || !value)
        return false;
    symbols[name] = *value;
    return true;
}

bool is_define(std::string_view line) { return line.starts_with("#define ") || line.starts_with("#define\t"); }

// A header shared with the program's code: its #define lines name ids;
// other preprocessor lines (#pragma once, guards), // comments and blank
// lines are passed over, and anything else is refused.
Result<void> take_header(std::string_view header, const std::string& name, Symbols& symbols) {
    const std::vector<std::string_view> lines = split_lines(header);
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string_view line = lines[n];
        if (const size_t comment = line.find("//"); comment != std::string_view::npos)
            line = line.substr(0, comment);
        line = trim(line);
        const std::string where = name + " line " + std::to_string(n + 1) + ": ";
        if (is_define(line)) {
            if (!take_define(line.substr(8), symbols))
                return Error::with(EINVAL, where + "#define takes a name and a number");
            continue;
        }
        if (line.starts_with("#include"))
            return Error::with(EINVAL, where + "an included header includes no other");
        if (!line.empty() && line.front() != '#')
            return Error::with(EINVAL, where + "an included header holds only #define lines");
    }
    return {};
}

} // namespace

Result<ResourceScript> parse_script(std::string_view text, const IncludeReader& read_include) {
    ResourceScript script;
    const std::vector<std::string_view> lines = split_lines(text);
    Symbols symbols;
    bool in_strings = false;
    for (size_t n = 0; n < lines.size();) {
        const size_t number = n + 1;
        std::string_view line = trim(lines[n]);
        auto fail = [&](const std::string& what) { return Error::with(EINVAL, "line " + std::to_string(number) + ": " + what); };
        if (is_define(line)) {
            if (!take_define(line.substr(8), symbols))
                return fail("#define takes a name and a number");
            ++n;
            continue;
        }
        if (line.starts_with("#include ") || line.starts_with("#include\t")) {
            std::string_view rest = trim(line.substr(9));
            std::string name;
            if (!take_quoted(rest, name) || !trim(rest).empty())
                return fail("#include takes one quoted file name");
            if (!read_include)
                return fail("#include of " + name + " with no file to read it from");
            Result<std::string> header = read_include(name);
            if (!header)
                return fail("cannot read " + name);
            if (auto taken = take_header(*header, name, symbols); !taken)
                return fail(taken.error().what);
            ++n;
            continue;
        }
        if (line.empty() || line.front() == '#') {
            ++n;
            continue;
        }
        if (in_strings) {
            ++n;
            if (line == "END") {
                in_strings = false;
                continue;
            }
            std::string_view rest = line;
            std::string_view id_text = take_word(rest);
            uint32_t id = 0;
            auto [p, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
            if (ec != std::errc() || p != id_text.data() + id_text.size() || id > 0xFFFF) {
                auto named = evaluate(id_text, symbols);
                if (!named || *named < 0 || *named > 0xFFFF)
                    return fail("a string id is a number from 0 to 65535");
                id = static_cast<uint32_t>(*named);
            }
            std::string value;
            if (!take_quoted(rest, value) || !trim(rest).empty())
                return fail("a string is one quoted text");
            for (const ScriptString& s : script.strings)
                if (s.id == id)
                    return fail("string id " + std::to_string(id) + " twice");
            script.strings.push_back({id, std::move(value)});
            continue;
        }
        if (line == "STRINGTABLE") {
            in_strings = true;
            ++n;
            continue;
        }
        std::string_view rest = line;
        std::string type(take_word(rest));
        if (type == "DESCRIPTION") {
            std::string text;
            if (!take_quoted(rest, text) || !trim(rest).empty() || text.find('\0') != std::string::npos)
                return fail("a description is one quoted text");
            if (script.description)
                return fail("DESCRIPTION twice");
            script.description = std::move(text);
            ++n;
            continue;
        }
        std::string name(take_word(rest));
        if (name == "DIALOG" || name == "DIALOGEX") {
            QVR_TRY_ASSIGN(DialogTemplate dialog, parse_dialog_lines(lines, n, symbols));
            for (const DialogTemplate& d : script.dialogs)
                if (files::names_equal(d.name, dialog.name))
                    return fail("DIALOG " + dialog.name + " twice");
            script.dialogs.push_back(std::move(dialog));
            continue;
        }
        ++n;
        std::string file;
        if (name.empty() || !take_quoted(rest, file) || !trim(rest).empty())
            return fail("expected STRINGTABLE or TYPE NAME \"file\"");
        if (auto it = symbols.find(name); it != symbols.end())
            name = std::to_string(it->second);
        for (const ScriptBinary& b : script.binaries)
            if (files::names_equal(b.type, type) && files::names_equal(b.name, name))
                return fail(type + " " + name + " twice");
        script.binaries.push_back({std::move(type), std::move(name), std::move(file)});
    }
    if (in_strings)
        return Error::with(EINVAL, "STRINGTABLE without END");
    return script;
}

// A BITMAP file is kept as the platform keeps it: the bitmap's header, its
// colour table and its bits, without the file's own 14-byte header. A file
// that is not such a bitmap is kept as it is.
std::string bitmap_resource(std::string bytes) {
    constexpr size_t kFileHeader = 14;
    if (bytes.size() < kFileHeader + 40 || bytes[0] != 'B' || bytes[1] != 'M')
        return bytes;
    uint32_t info_size;
    std::memcpy(&info_size, bytes.data() + kFileHeader, 4);
    if (info_size < 40 || info_size > bytes.size() - kFileHeader)
        return bytes;
    return bytes.substr(kFileHeader);
}

Result<std::string> generate_source(const ResourceScript& script, const std::filesystem::path& base_dir,
                                    const std::vector<std::filesystem::path>& more_dirs) {
    struct Entry {
        std::string type;
        std::string name;
        std::string bytes;
    };
    std::vector<Entry> entries;
    for (const ScriptBinary& b : script.binaries) {
        std::filesystem::path path = base_dir / b.file;
        for (auto dir = more_dirs.begin(); !std::filesystem::exists(path) && dir != more_dirs.end(); ++dir)
            if (std::filesystem::exists(*dir / b.file))
                path = *dir / b.file;
        Result<std::string> bytes = files::read_whole_file(path);
        if (!bytes)
            return Error::with(bytes.error().code, "resource file " + b.file.string());
        if (files::names_equal(b.type, "BITMAP"))
            bytes = bitmap_resource(std::move(*bytes));
        entries.push_back({b.type, b.name, std::move(*bytes)});
    }
    for (const DialogTemplate& d : script.dialogs)
        entries.push_back({"DIALOG", d.name, canonical_text(d)});
    std::string out = "// Generated by the resource compiler from a resource script; do not edit.\n"
                      "#include \"platform/modules/ResourceTable.h\"\n\n"
                      "namespace {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        out += "const unsigned char k_binary" + std::to_string(i) + "[] = {";
        for (unsigned char c : entries[i].bytes)
            out += std::to_string(c) + ",";
        out += "0};\n"; // never empty; the size below leaves it out
        out += "constexpr unsigned long k_binary" + std::to_string(i) + "_size = " + std::to_string(entries[i].bytes.size()) + ";\n";
    }
    out += "const qvr::modules::StringResource k_strings[] = {\n";
    for (const ScriptString& s : script.strings) {
        out += "    {" + std::to_string(s.id) + ", ";
        append_c_literal(out, s.text);
        out += ", " + std::to_string(s.text.size()) + "},\n";
    }
    out += "    {0, \"\", 0}};\n"; // a terminator, so the array is never empty
    out += "const qvr::modules::BinaryResource k_binaries[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        out += "    {";
        append_c_literal(out, entries[i].type);
        out += ", ";
        append_c_literal(out, entries[i].name);
        out += ", k_binary" + std::to_string(i) + ", k_binary" + std::to_string(i) + "_size},\n";
    }
    out += "    {\"\", \"\", nullptr, 0}};\n} // namespace\n\n";
    std::string description = "nullptr";
    if (script.description) {
        description.clear();
        append_c_literal(description, *script.description);
    }
    out += "extern \"C\" __attribute__((visibility(\"default\"))) const qvr::modules::ResourceTable qvr_module_resources = {\n"
           "    qvr::modules::kResourceTableVersion, k_strings, " +
           std::to_string(script.strings.size()) + ", k_binaries, " + std::to_string(entries.size()) + ", " +
           description + "};\n";
    return out;
}

} // namespace qvr::modules::rc
