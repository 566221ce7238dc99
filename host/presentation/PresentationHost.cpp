#include "host/presentation/PresentationHost.h"

#include "platform/files/Files.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <sstream>
#include <strings.h>

namespace qvr::presentation {
namespace {

// Counted by reference; the host owns them and outlives every plug-in.
template <typename Interface> class Counted : public Interface {
public:
    uint32_t AddRef() override { return ++m_references; }
    uint32_t Release() override { return m_references > 0 ? --m_references : 0; }
    uint32_t references() const { return m_references; }

private:
    uint32_t m_references = 0;
};

std::string trim(std::string s) {
    const auto not_space = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
    s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
    return s;
}

} // namespace

struct Host::Services {
    class Values : public Counted<IXtraValues> {
    public:
        explicit Values(Services& s) : m_services(s) {}
        XtraResult QueryInterface(const XtraId& id, void** out) override { return m_services.query(id, out); }
        XtraResult ValueToString(const XtraValue& value, char* buffer, int32_t size) override {
            if (!buffer || size <= 0)
                return kXtraFailed;
            const std::string text = m_services.text_of(value);
            const size_t n = std::min(text.size(), size_t(size - 1));
            std::memcpy(buffer, text.data(), n);
            buffer[n] = '\0';
            return kXtraOk;
        }
        XtraResult LockString(const XtraValue& value, const char** text) override {
            if (!text || value.type != kXtraString || value.datum < 0 || size_t(value.datum) >= m_services.strings.size())
                return kXtraFailed;
            ++m_services.locks;
            *text = m_services.strings[size_t(value.datum)].c_str();
            return kXtraOk;
        }
        XtraResult UnlockString(const XtraValue&) override {
            if (m_services.locks == 0)
                return kXtraFailed;
            --m_services.locks;
            return kXtraOk;
        }
        XtraResult StringToValue(const char* text, XtraValue* value) override {
            if (!text || !value)
                return kXtraFailed;
            *value = m_services.string_value(text);
            return kXtraOk;
        }

    private:
        Services& m_services;
    };

    class ProgressBox : public Counted<IXtraProgressBox> {
    public:
        explicit ProgressBox(Services& s) : m_services(s) {}
        XtraResult QueryInterface(const XtraId& id, void** out) override { return m_services.query(id, out); }
        XtraResult Show() override { return say("progress box shown"); }
        XtraResult SetCaption(const char* caption) override { return say(std::string("caption: ") + caption); }
        XtraResult SetMessage(const char* message) override { return say(std::string("message: ") + message); }
        XtraResult SetProgress(int32_t current, int32_t maximum) override {
            m_current = current;
            return say("progress: " + std::to_string(current) + " of " + std::to_string(maximum));
        }
        bool UserCancelled() override {
            const bool cancelled = m_services.cancel_at && m_current >= *m_services.cancel_at;
            if (cancelled)
                say("Cancel pressed");
            return cancelled;
        }
        XtraResult Hide() override { return say("progress box hidden"); }

    private:
        XtraResult say(const std::string& line) {
            std::fprintf(m_services.output, "[progress] %s\n", line.c_str());
            std::fflush(m_services.output);
            return kXtraOk;
        }
        Services& m_services;
        int32_t m_current = 0;
    };

    class DebugPrint : public Counted<IXtraDebugPrint> {
    public:
        explicit DebugPrint(Services& s) : m_services(s) {}
        XtraResult QueryInterface(const XtraId& id, void** out) override { return m_services.query(id, out); }
        void Print(const char* format, ...) override {
            if (!format)
                return;
            va_list args;
            va_start(args, format);
            std::fputs("[debug] ", m_services.output);
            std::vfprintf(m_services.output, format, args);
            std::fputc('\n', m_services.output);
            va_end(args);
        }

    private:
        Services& m_services;
    };

    class HostObject : public Counted<IXtraUnknown> {
    public:
        explicit HostObject(Services& s) : m_services(s) {}
        XtraResult QueryInterface(const XtraId& id, void** out) override { return m_services.query(id, out); }

    private:
        Services& m_services;
    };

    class Dictionary : public Counted<IXtraDictionary> {
    public:
        XtraResult QueryInterface(const XtraId& id, void** out) override {
            if (!out)
                return kXtraFailed;
            *out = nullptr;
            return kXtraNoInterface;
        }
        XtraResult Put(const char* key, int32_t type, const void* data, int32_t size) override {
            if (!key || size < 0 || (size > 0 && !data))
                return kXtraFailed;
            entries[key] = {type, std::string(static_cast<const char*>(data), size_t(size))};
            return kXtraOk;
        }
        std::map<std::string, std::pair<int32_t, std::string>> entries;
    };

    class Registry : public Counted<IXtraRegistry> {
    public:
        XtraResult QueryInterface(const XtraId&, void** out) override {
            if (out)
                *out = nullptr;
            return kXtraNoInterface;
        }
        XtraResult CreateDictionary(const XtraId& class_id, IXtraDictionary** out) override {
            if (!out)
                return kXtraFailed;
            for (auto& [id, d] : dictionaries)
                if (id == class_id) {
                    d->AddRef();
                    *out = d.get();
                    return kXtraOk;
                }
            dictionaries.emplace_back(class_id, std::make_unique<Dictionary>());
            dictionaries.back().second->AddRef();
            *out = dictionaries.back().second.get();
            return kXtraOk;
        }
        std::vector<std::pair<XtraId, std::unique_ptr<Dictionary>>> dictionaries;
    };

    explicit Services(std::FILE* out) : output(out), values(*this), progress(*this), debug(*this), host(*this) {}

    XtraResult query(const XtraId& id, void** out) {
        if (!out)
            return kXtraFailed;
        IXtraUnknown* found = id == kXtraIdValues        ? static_cast<IXtraUnknown*>(&values)
                              : id == kXtraIdProgressBox ? static_cast<IXtraUnknown*>(&progress)
                              : id == kXtraIdDebugPrint  ? static_cast<IXtraUnknown*>(&debug)
                              : id == kXtraIdUnknown     ? static_cast<IXtraUnknown*>(&host)
                                                         : nullptr;
        *out = found;
        if (!found)
            return kXtraNoInterface;
        found->AddRef();
        return kXtraOk;
    }

    XtraValue string_value(const std::string& text) {
        strings.push_back(text);
        return {kXtraString, int32_t(strings.size() - 1)};
    }
    std::string text_of(const XtraValue& value) const {
        switch (value.type) {
        case kXtraInteger:
            return std::to_string(value.datum);
        case kXtraString:
            return value.datum >= 0 && size_t(value.datum) < strings.size() ? strings[size_t(value.datum)] : "";
        default:
            return "<Void>";
        }
    }

    std::FILE* output;
    std::optional<int32_t> cancel_at;
    std::vector<std::string> strings;
    uint32_t locks = 0;
    Values values;
    ProgressBox progress;
    DebugPrint debug;
    HostObject host;
    Registry registry;
};

struct Host::Plugin {
    using RegisterFn = XtraResult (*)(IXtraRegistry*);
    using CreateFn = XtraResult (*)(IXtraUnknown*, void**);
    using CallFn = XtraResult (*)(void*, XtraCallRecord*);
    using DestroyFn = void (*)(void*);

    std::string name;
    HMODULE module = nullptr;
    CreateFn create = nullptr;
    CallFn call = nullptr;
    DestroyFn destroy = nullptr;
    void* instance = nullptr;
    std::vector<XtraMethod> methods;
};

namespace {

template <typename F> F entry(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace

Result<std::vector<XtraMethod>> parse_message_table(const std::string& table, std::string* xtra_name) {
    std::istringstream lines(table);
    std::string line;
    std::vector<XtraMethod> methods;
    int32_t next = 0;
    bool first = true;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (first) {
            first = false;
            if (strncasecmp(line.c_str(), "xtra ", 5) != 0)
                return Error::with(EINVAL, "a message table begins with \"xtra NAME\"");
            if (xtra_name)
                *xtra_name = trim(line.substr(5));
            continue;
        }
        if (strncasecmp(line.c_str(), "new ", 4) == 0) {
            next = 1; // "new" is selector 0
            continue;
        }
        if (line.empty() || line[0] != '*')
            continue;
        std::istringstream words(line.substr(1));
        std::string name;
        words >> name;
        if (!name.empty())
            methods.push_back({name, next++});
    }
    if (first)
        return Error::with(EINVAL, "an empty message table");
    return methods;
}

Host::Host(std::FILE* output) : m_services(std::make_unique<Services>(output)) {}

Host::~Host() { unload_all(); }

void Host::set_cancel_at(std::optional<int32_t> progress) { m_services->cancel_at = progress; }

Result<void> Host::load(const std::string& name) {
    for (const auto& p : m_plugins)
        if (strcasecmp(p->name.c_str(), name.c_str()) == 0)
            return {};
    auto plugin = std::make_unique<Plugin>();
    plugin->name = name;
    plugin->module = LoadLibraryA(name.c_str());
    if (!plugin->module)
        return Error::with(int(GetLastError()), "cannot load the plug-in " + name);
    auto registration = entry<Plugin::RegisterFn>(plugin->module, "XtraRegister");
    plugin->create = entry<Plugin::CreateFn>(plugin->module, "XtraCreateInstance");
    plugin->call = entry<Plugin::CallFn>(plugin->module, "XtraCall");
    plugin->destroy = entry<Plugin::DestroyFn>(plugin->module, "XtraDestroyInstance");
    if (!registration || !plugin->create || !plugin->call || !plugin->destroy) {
        FreeLibrary(plugin->module);
        return Error::with(ERROR_PROC_NOT_FOUND, name + " is not a plug-in of the presentation");
    }
    const size_t before = m_services->registry.dictionaries.size();
    if (registration(&m_services->registry) != kXtraOk || m_services->registry.dictionaries.size() == before) {
        FreeLibrary(plugin->module);
        return Error::with(EINVAL, name + " registered no class");
    }
    const auto& entries = m_services->registry.dictionaries.back().second->entries;
    const auto table = entries.find("msgTable");
    if (table == entries.end() || table->second.first != kXtraMessageTable) {
        FreeLibrary(plugin->module);
        return Error::with(EINVAL, name + " registered no message table");
    }
    auto methods = parse_message_table(table->second.second.c_str());
    if (!methods) {
        FreeLibrary(plugin->module);
        return methods.error();
    }
    plugin->methods = std::move(*methods);
    m_plugins.push_back(std::move(plugin));
    return {};
}

Host::Plugin* Host::find_method(const std::string& method, int32_t& selector) {
    for (const auto& p : m_plugins)
        for (const XtraMethod& m : p->methods)
            if (strcasecmp(m.name.c_str(), method.c_str()) == 0) {
                selector = m.selector;
                return p.get();
            }
    return nullptr;
}

Result<XtraValue> Host::call(const std::string& method, const std::vector<XtraValue>& arguments) {
    int32_t selector = 0;
    Plugin* plugin = find_method(method, selector);
    if (!plugin)
        return Error::with(ENOENT, "no method " + method);
    if (arguments.size() > size_t(kXtraMaxArguments))
        return Error::with(E2BIG, "too many arguments");
    // The instance is made when the presentation first uses the plug-in.
    if (!plugin->instance && plugin->create(&m_services->host, &plugin->instance) != kXtraOk)
        return Error::with(EINVAL, "the plug-in " + plugin->name + " made no instance");
    XtraCallRecord call;
    call.selector = selector;
    call.argument_count = int32_t(arguments.size());
    std::copy(arguments.begin(), arguments.end(), call.arguments);
    if (plugin->call(plugin->instance, &call) != kXtraOk)
        return Error::with(EINVAL, method + " failed");
    return call.result;
}

XtraValue Host::string_value(const std::string& text) { return m_services->string_value(text); }

std::string Host::text_of(const XtraValue& value) const { return m_services->text_of(value); }

void Host::unload_all() {
    for (auto& p : m_plugins) {
        if (p->instance)
            p->destroy(p->instance);
        p->instance = nullptr;
    }
    for (auto& p : m_plugins)
        FreeLibrary(p->module);
    m_plugins.clear();
}

uint32_t Host::references_held() const {
    const Services& s = *m_services;
    uint32_t held = s.values.references() + s.progress.references() + s.debug.references() + s.host.references();
    for (const auto& [id, d] : s.registry.dictionaries)
        held += d->references();
    return held;
}

namespace {

// One argument: a text in double quotes or a whole number.
std::optional<XtraValue> take_argument(Host& host, std::string_view& rest) {
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
        rest.remove_prefix(1);
    if (rest.empty())
        return std::nullopt;
    if (rest.front() == '"') {
        const size_t end = rest.find('"', 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        XtraValue v = host.string_value(std::string(rest.substr(1, end - 1)));
        rest.remove_prefix(end + 1);
        return v;
    }
    size_t n = 0;
    if (n < rest.size() && (rest[n] == '-' || rest[n] == '+'))
        ++n;
    while (n < rest.size() && std::isdigit(static_cast<unsigned char>(rest[n])))
        ++n;
    if (n == 0 || n > 10)
        return std::nullopt;
    const long long v = std::stoll(std::string(rest.substr(0, n)));
    if (v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    rest.remove_prefix(n);
    return XtraValue{kXtraInteger, int32_t(v)};
}

} // namespace

int run_script(Host& host, const std::string& script, std::FILE* output) {
    std::istringstream lines(script);
    std::string raw;
    int failed = 0, number = 0;
    while (std::getline(lines, raw)) {
        ++number;
        std::string line = trim(raw);
        if (line.empty() || line.rfind("--", 0) == 0)
            continue;
        auto fail = [&](const std::string& why) {
            std::fprintf(output, "line %d: %s\n", number, why.c_str());
            ++failed;
        };
        if (strncasecmp(line.c_str(), "xtra ", 5) == 0) {
            if (auto loaded = host.load(trim(line.substr(5))); !loaded)
                fail(loaded.error().what);
            continue;
        }
        const bool put = strncasecmp(line.c_str(), "put ", 4) == 0;
        if (put)
            line = trim(line.substr(4));
        size_t name_end = 0;
        while (name_end < line.size() && (std::isalnum(static_cast<unsigned char>(line[name_end])) || line[name_end] == '_'))
            ++name_end;
        const std::string name = line.substr(0, name_end);
        std::string_view rest = std::string_view(line).substr(name_end);
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        const bool parenthesised = !rest.empty() && rest.front() == '(';
        if (parenthesised) {
            if (rest.back() != ')') {
                fail("a call's arguments end with \")\"");
                continue;
            }
            rest = rest.substr(1, rest.size() - 2);
        }
        std::vector<XtraValue> arguments;
        bool readable = !name.empty();
        while (readable) {
            std::string_view before = rest;
            while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
                rest.remove_prefix(1);
            if (rest.empty())
                break;
            auto argument = take_argument(host, before);
            rest = before;
            if (!argument) {
                readable = false;
                break;
            }
            arguments.push_back(*argument);
            while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
                rest.remove_prefix(1);
            if (!rest.empty() && rest.front() != ',') {
                readable = false;
                break;
            }
            if (!rest.empty())
                rest.remove_prefix(1);
        }
        if (!readable) {
            fail("cannot read \"" + line + "\"");
            continue;
        }
        auto result = host.call(name, arguments);
        if (!result) {
            fail(result.error().what);
            continue;
        }
        if (put)
            std::fprintf(output, "%s\n", host.text_of(*result).c_str());
    }
    std::fflush(output);
    return failed;
}

} // namespace qvr::presentation
