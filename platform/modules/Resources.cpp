/*
 * Finds strings, typed binaries and the description in the resource table that a module exports.
 * The lookups get the table from resources_of, which accepts only the module's own table in the
 * known version, then scan its arrays in order and take the first match. Results point into the
 * module's memory without a copy, so they must not be used after it is unloaded.
 */
#include "platform/modules/Resources.h"

#include "platform/files/Names.h"
#include "platform/modules/Loader.h"

#include <dlfcn.h>

namespace qvr::modules {

const ResourceTable* resources_of(HMODULE module) {
    // Null has to become a real handle first: dlsym takes null as a search of the global scope,
    // and the comparison with module_of below would fail.
    if (!module) {
        Result<HMODULE> program = loaded_module(nullptr);
        if (!program)
            return nullptr;
        module = *program;
    }
    // Every module exports the same name; dlsym on the module finds its own
    // first, and what it finds must lie in the module.
    void* table = ::dlsym(module, "qvr_module_resources");
    // A module without a table that links one with a table gets that other table from dlsym; its
    // address lies elsewhere, so the answer is null.
    if (!table || module_of(table) != module)
        return nullptr;
    auto* t = static_cast<const ResourceTable*>(table);
    return t->version == kResourceTableVersion ? t : nullptr;
}

std::optional<std::string_view> module_description(HMODULE module) {
    const ResourceTable* t = resources_of(module);
    if (!t || !t->description)
        return std::nullopt;
    return std::string_view(t->description);
}

std::optional<std::string_view> find_string(HMODULE module, uint32_t id) {
    const ResourceTable* t = resources_of(module);
    if (!t)
        return std::nullopt;
    // The count leaves out the closing {0, "", 0} entry, which would otherwise match a search for
    // id 0.
    for (size_t i = 0; i < t->string_count; ++i)
        if (t->strings[i].id == id)
            return std::string_view(t->strings[i].text, t->strings[i].length);
    return std::nullopt;
}

const BinaryResource* find_entry(HMODULE module, std::string_view type, std::string_view name) {
    const ResourceTable* t = resources_of(module);
    if (!t)
        return nullptr;
    for (size_t i = 0; i < t->binary_count; ++i) {
        const BinaryResource& r = t->binaries[i];
        if (files::names_equal(r.type, type) && files::names_equal(r.name, name))
            return &r;
    }
    return nullptr;
}

std::optional<std::span<const unsigned char>> find_binary(HMODULE module, std::string_view type,
                                                          std::string_view name) {
    const BinaryResource* r = find_entry(module, type, name);
    if (!r)
        return std::nullopt;
    return std::span<const unsigned char>(r->data, r->size);
}

std::string resource_name(const char* name) {
    const auto value = reinterpret_cast<uintptr_t>(name);
    // An id such as 128 becomes "128", the form in which the table holds the name of ICON 128.
    // Null becomes "0".
    return value < 0x10000 ? std::to_string(value) : std::string(name);
}

} // namespace qvr::modules
