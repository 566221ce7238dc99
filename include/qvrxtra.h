#pragma once
// The presentation host's plug-in interface (its published kit): what a
// scripting plug-in ("xtra") of the CD's presentation is given and exports.
//
// A plug-in is a shared library with four entry points of C linkage:
//   XtraRegister(registry)            puts its message table into a dictionary
//                                     of its class: key "msgTable", type 9;
//   XtraCreateInstance(host, &inst)   an instance, holding the host's services;
//   XtraCall(inst, &call)             one call of one of its methods;
//   XtraDestroyInstance(inst)         the end of the instance.
// QVR_XTRA_ENTRY_POINTS below makes all four from a plug-in's register and
// call functions and its instance class. The host's services are reached by
// QueryInterface on the host with their identifiers; each is counted by
// reference. A message table is lines of text: "xtra NAME", "new object me",
// comments "-- ...", and a global method a line beginning "* NAME", numbered
// in order with "new" first (the first method is selector 1).
//
// Values are 8 bytes: a type and a datum; strings live in the host and are
// reached through the value service.

#include <cstdint>
#include <cstring>

using XtraResult = int32_t;
inline constexpr XtraResult kXtraOk = 0;
inline constexpr XtraResult kXtraNoInterface = -2147467262; // 0x80004002
inline constexpr XtraResult kXtraFailed = -2147467259;      // 0x80004005

struct XtraId {
    uint32_t a, b, c, d;
    bool operator==(const XtraId&) const = default;
};

enum XtraValueType : int32_t { kXtraVoid = 0, kXtraInteger = 1, kXtraString = 2 };
struct XtraValue {
    int32_t type = kXtraVoid;
    int32_t datum = 0; // the integer, or the host's string number
};
static_assert(sizeof(XtraValue) == 8);

inline constexpr int32_t kXtraMaxArguments = 16;
struct XtraCallRecord {
    int32_t selector = 0;      // the method's number in the message table
    XtraValue result;          // void unless the method sets it
    int32_t argument_count = 0;
    XtraValue arguments[kXtraMaxArguments];
};

inline constexpr int32_t kXtraMessageTable = 9; // the dictionary entry type of a message table

struct IXtraUnknown {
    virtual XtraResult QueryInterface(const XtraId& id, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
};

// A class's dictionary in the host's registry.
struct IXtraDictionary : IXtraUnknown {
    virtual XtraResult Put(const char* key, int32_t type, const void* data, int32_t size) = 0;
};
struct IXtraRegistry : IXtraUnknown {
    virtual XtraResult CreateDictionary(const XtraId& class_id, IXtraDictionary** out) = 0;
};

// Script values: strings into a caller's buffer (cut to fit, always
// terminated) or locked in place until unlocked, and strings made values.
struct IXtraValues : IXtraUnknown {
    virtual XtraResult ValueToString(const XtraValue& value, char* buffer, int32_t size) = 0;
    virtual XtraResult LockString(const XtraValue& value, const char** text) = 0;
    virtual XtraResult UnlockString(const XtraValue& value) = 0;
    virtual XtraResult StringToValue(const char* text, XtraValue* value) = 0;
};

struct IXtraProgressBox : IXtraUnknown {
    virtual XtraResult Show() = 0;
    virtual XtraResult SetCaption(const char* caption) = 0;
    virtual XtraResult SetMessage(const char* message) = 0;
    virtual XtraResult SetProgress(int32_t current, int32_t maximum) = 0;
    virtual bool UserCancelled() = 0;
    virtual XtraResult Hide() = 0;
};

struct IXtraDebugPrint : IXtraUnknown {
    virtual void Print(const char* format, ...) = 0;
};

inline constexpr XtraId kXtraIdUnknown{0, 0, 0, 0};
inline constexpr XtraId kXtraIdValues{0x51560001, 0x1, 0, 0x56414C55};
inline constexpr XtraId kXtraIdProgressBox{0x51560001, 0x2, 0, 0x50524F47};
inline constexpr XtraId kXtraIdDebugPrint{0x51560001, 0x3, 0, 0x44424750};

// The instance every plug-in derives from: it holds the host's value service
// from its creation to its end (the others are asked for when needed).
class XtraInstance {
public:
    explicit XtraInstance(IXtraUnknown* host) : m_host(host) {
        if (m_host) {
            m_host->AddRef();
            void* values = nullptr;
            if (m_host->QueryInterface(kXtraIdValues, &values) == kXtraOk)
                m_values = static_cast<IXtraValues*>(values);
        }
    }
    virtual ~XtraInstance() {
        if (m_values)
            m_values->Release();
        if (m_host)
            m_host->Release();
    }
    XtraInstance(const XtraInstance&) = delete;
    XtraInstance& operator=(const XtraInstance&) = delete;

    IXtraUnknown* host() const { return m_host; }
    IXtraValues* values() const { return m_values; }
    // A service of the host, counted (Release it), or null.
    template <typename T> T* service(const XtraId& id) const {
        void* out = nullptr;
        return m_host && m_host->QueryInterface(id, &out) == kXtraOk ? static_cast<T*>(out) : nullptr;
    }

private:
    IXtraUnknown* m_host;
    IXtraValues* m_values = nullptr;
};

// Puts a message table into the class's dictionary, as every plug-in does.
inline XtraResult xtra_register_table(IXtraRegistry* registry, const XtraId& class_id, const char* table) {
    if (!registry)
        return kXtraFailed;
    IXtraDictionary* dictionary = nullptr;
    XtraResult r = registry->CreateDictionary(class_id, &dictionary);
    if (r != kXtraOk)
        return r;
    r = dictionary->Put("msgTable", kXtraMessageTable, table, int32_t(std::strlen(table) + 1));
    dictionary->Release();
    return r;
}

#define QVR_XTRA_ENTRY_POINTS(RegisterFunction, CallFunction, InstanceClass)                                        \
    extern "C" __attribute__((visibility("default"))) XtraResult XtraRegister(IXtraRegistry* registry) {               \
        return RegisterFunction(registry);                                                                             \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) XtraResult XtraCreateInstance(IXtraUnknown* host, void** out) { \
        if (!out)                                                                                                      \
            return kXtraFailed;                                                                                        \
        *out = new InstanceClass(host);                                                                                \
        return kXtraOk;                                                                                                \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) XtraResult XtraCall(void* instance, XtraCallRecord* call) {     \
        return instance && call ? CallFunction(static_cast<InstanceClass*>(instance), call) : kXtraFailed;            \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) void XtraDestroyInstance(void* instance) {                      \
        delete static_cast<InstanceClass*>(instance);                                                                  \
    }
