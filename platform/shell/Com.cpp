// COM on a thread and the shell's link object.

#include "platform/shell/Shell.h"

#include "platform/files/Files.h"
#include "platform/shell/ShellLinkFile.h"

#include <atomic>
#include <cstring>
#include <string>

extern "C" {
const CLSID CLSID_ShellLink = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IUnknown = {0x00000000, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IShellLinkA = {0x000214EE, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}

namespace qvr::shell {
namespace {

thread_local int t_com_users = 0;

bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The longest description the link keeps (the shell's info-tip size less
// its terminator) and the longest target path.
constexpr size_t kMaxDescription = 1023;

class ShellLink final : public IShellLinkA, public IPersistFile {
public:
    // IShellLinkA's and IPersistFile's IUnknown members are one object's.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return query(riid, ppv); }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT query(REFIID riid, void** ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (same(riid, IID_IUnknown) || same(riid, IID_IShellLinkA))
            *ppv = static_cast<IShellLinkA*>(this);
        else if (same(riid, IID_IPersistFile))
            *ppv = static_cast<IPersistFile*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    HRESULT SetPath(LPCSTR file) override {
        if (!file || std::strlen(file) >= MAX_PATH)
            return E_INVALIDARG;
        m_link.target = file;
        return S_OK;
    }
    HRESULT SetDescription(LPCSTR name) override {
        if (!name || std::strlen(name) > kMaxDescription)
            return E_INVALIDARG;
        m_link.description = name;
        return S_OK;
    }

    HRESULT Save(LPCWSTR wide_name, BOOL remember) override {
        if (!wide_name)
            return E_INVALIDARG;
        std::string name;
        for (const WCHAR* c = wide_name; *c; ++c) {
            if (name.size() >= MAX_PATH)
                return E_INVALIDARG;
            name += *c < 0x100 ? char(*c) : '?';
        }
        const std::string bytes = encode_shortcut(m_link);
        HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return HRESULT_FROM_WIN32(GetLastError());
        DWORD written = 0;
        const BOOL ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        const DWORD error = GetLastError();
        CloseHandle(file);
        if (!ok || written != bytes.size())
            return HRESULT_FROM_WIN32(ok ? ERROR_DISK_FULL : error);
        if (remember)
            m_file = name;
        return S_OK;
    }

private:
    std::atomic<ULONG> m_references{1};
    ShortcutFile m_link;
    std::string m_file;
};

} // namespace
} // namespace qvr::shell

using namespace qvr::shell;

extern "C" {

HRESULT CoInitialize(LPVOID) { return t_com_users++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize(void) {
    if (t_com_users > 0)
        --t_com_users;
}

} // extern "C"

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* outer, DWORD context, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (t_com_users == 0)
        return CO_E_NOTINITIALIZED;
    if (!same(rclsid, CLSID_ShellLink) || !(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    auto* link = new ShellLink;
    const HRESULT hr = link->query(riid, ppv);
    link->Release(); // the interface asked for holds the object, or nothing does
    return hr;
}
