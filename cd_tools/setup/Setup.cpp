/*
 * Runs as one straight sequence without a main window: InitInstance settles the print option from
 * the command line and the install type, then Launch reads the settings file, records edition and
 * language, checks the system and starts the presentation. The registry writes come before the
 * system check, so a refused system still leaves them behind. The settings file and the
 * presentation are both located through BuildModulePath, from the module's folder. A failure to
 * record is ignored; a failure to start ends in a message box.
 */
#include "cd_tools/setup/Setup.h"

#include "platform/controls/Controls.h"
#include "platform/gdi/Gdi.h"
#include "platform/modules/Modules.h"
#include "platform/settings/Profile.h"
#include "platform/settings/Registry.h"
#include "platform/shell/Shell.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <vector>

namespace qvr::cd_tools {
namespace {

constexpr const char* kCaption = "setup.exe";
constexpr const char* kSettings = "qvrset32.ini";
constexpr size_t kPath = 260;

// `size` counts the terminator, so at most size - 1 characters come back: 2 gives one character,
// 259 gives 258. A missing file or entry gives the fallback.
std::string private_string(const char* section, const char* key, const char* fallback, const std::string& file,
                           DWORD size) {
    std::vector<char> text(size + 1, '\0');
    GetPrivateProfileStringA(section, key, fallback, text.data(), size, file.c_str());
    return text.data();
}

// Three bytes hold "C" or a two-letter text with its terminator. "Cx" is read and compares
// unequal; a longer value does not fit, the read fails and the answer is false as well.
bool is_type_c() {
    char type[3] = {};
    return RegReadValue(nullptr, kInstallKey, "Type", type, sizeof type) && strcasecmp(type, "C") == 0;
}

// Starts a presentation and says whether it started; the program is given
// its one option as an argument of its own, never through a command line.
bool start_presentation(const std::string& program, bool print_option) {
    std::vector<std::string> arguments;
    if (print_option)
        arguments.push_back("-p");
    return bool(controls::start_program(program, arguments));
}

void could_not_execute(const std::string& command_line, UINT icon) {
    const std::string text = "Error: Could not execute '" + command_line + "'.";
    MessageBox(0, text.c_str(), kCaption, MB_OK | icon);
}

} // namespace

// Each handler ends the dialog with its button's id, which DoModal returns and Launch turns into a
// language.
BEGIN_MESSAGE_MAP(CLanguageDlg, CDialog)
    ON_BN_CLICKED(kDeutsch, &CLanguageDlg::OnDeutsch)
    ON_BN_CLICKED(kEspanol, &CLanguageDlg::OnEspanol)
    ON_BN_CLICKED(kEnglish, &CLanguageDlg::OnEnglish)
    ON_BN_CLICKED(kFrancais, &CLanguageDlg::OnFrancais)
END_MESSAGE_MAP()

bool command_line_asks_print(const char* command_line) {
    if (!command_line)
        return false;
    // Blanks out; only so much of a line is looked at.
    constexpr size_t kExamined = 255;
    // Dropping blanks first makes "- p" the same as "-p". The limit counts the characters kept,
    // not the blanks skipped.
    std::string compact;
    for (const char* c = command_line; *c && compact.size() < kExamined; ++c)
        if (*c != ' ' && *c != '\t')
            compact += *c;
    // True only right after a separator. In "/x -p" the x uses it up and "-" sets it again, so the
    // p counts; in "-xp" it does not. "/print" counts too, as only the first letter of a part is
    // looked at.
    bool part_start = false;
    for (char c : compact) {
        if (c == '-' || c == '/') {
            part_start = true;
            continue;
        }
        if (part_start && c == 'p')
            return true;
        part_start = false;
    }
    return false;
}

// For a program at C:\APP\setup.exe the folder part is 7 characters, so "autorun.exe" needs 19
// bytes and the answer is 18. With 9 to 18 bytes the buffer gets "C:\APP\?" and the answer is 0.
// An answer of 0 therefore does not mean an empty buffer.
size_t BuildModulePath(HMODULE module, const char* file, char* buffer, size_t size) {
    if (!buffer || size == 0)
        return 0;
    char path[kPath] = {};
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    size_t dir = 0;
    for (DWORD i = 0; i < length; ++i)
        if (path[i] == '\\' || path[i] == ':')
            dir = i + 1;
    if (dir >= size) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, path, dir);
    buffer[dir] = '\0';
    const size_t name = file ? std::strlen(file) : 0;
    if (dir + name < size) {
        std::memcpy(buffer + dir, file, name + 1);
        return dir + name;
    }
    if (dir + 1 < size)
        std::strcpy(buffer + dir, "?");
    return 0;
}

// A value larger than `size` gives false and not a shortened text; is_type_c relies on this.
bool RegReadValue(HKEY root, const char* key, const char* value, char* buffer, DWORD size) {
    HKEY opened;
    if (RegOpenKeyExA(root ? root : HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    const LONG read = RegQueryValueExA(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(opened);
    return read == ERROR_SUCCESS;
}

// Only the subkey is created; the parent must exist already, so without the product's key nothing
// is recorded. An empty text is accepted, a null one is not.
bool RegWriteString(HKEY root, const char* parent, const char* subkey, const char* value, const char* text) {
    if (!parent || !*parent || !subkey || !*subkey || !value || !*value || !text)
        return false;
    HKEY top, key;
    if (RegOpenKeyExA(root ? root : HKEY_LOCAL_MACHINE, parent, 0, KEY_ALL_ACCESS, &top) != ERROR_SUCCESS)
        return false;
    // Opens the subkey when it is there already, so a later run overwrites the value in place.
    const bool made = RegCreateKeyExA(top, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS;
    bool written = false;
    if (made) {
        written = RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                 DWORD(std::strlen(text) + 1)) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    RegCloseKey(top);
    return written;
}

bool is_plain_folder_name(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    // Unsigned, because std::isalnum is undefined for negative values, which a plain char above
    // 127 can have.
    for (unsigned char c : name)
        if (!std::isalnum(c))
            return false;
    return true;
}

// Overrides the caller's code for these two character sets; with another font, or when the font
// cannot be read, the code stays as it was.
void CSetupApp::FarEastLanguage(std::string& code) {
    LOGFONT font{};
    if (GetObject(GetStockObject(SYSTEM_FONT), sizeof font, &font) != sizeof font)
        return;
    if (font.lfCharSet == SHIFTJIS_CHARSET)
        code = "jap";
    else if (font.lfCharSet == HANGEUL_CHARSET)
        code = "kor";
}

int CSetupApp::ChooseLanguage() {
    CLanguageDlg dialog;
    return dialog.DoModal();
}

BOOL CSetupApp::InitInstance() {
    bool print_option = command_line_asks_print(m_lpCmdLine);
    // Only type "C" can start without the option; a missing key or Type value forces it too.
    if (!is_type_c())
        print_option = true;
    Launch(print_option);
    // FALSE ends the program without entering a message loop; by now Launch has done all the work.
    return FALSE;
}

void CSetupApp::Launch(bool print_option) {
    char path[kPath];
    BuildModulePath(m_hInstance, kSettings, path, sizeof path);
    // Copied out, because `path` is reused below for the program to start.
    const std::string settings = path;
    // Only the first character is read, so "2x" passes as "2", and a missing entry counts as "2".
    const std::string os = private_string("Setup", "OS", "2", settings, 2);
    if (os == "1") {
        BuildModulePath(m_hInstance, "autorun.exe", path, sizeof path);
        if (!start_presentation(path, false))
            could_not_execute(path, MB_ICONEXCLAMATION);
        return;
    }
    if (os != "2") {
        MessageBox(0, "Error: Missing O/S entry in 'qvrset32.ini'.", kCaption, MB_OK);
        return;
    }

    const std::string cd_type = private_string("Languages", "CDType", "US", settings, 259);
    RegWriteString(nullptr, kInstallKeyParent, "Install", "CDType", cd_type.c_str());

    char intl[8] = {};
    GetProfileStringA("Intl", "sLanguage", "eng", intl, sizeof intl);
    std::string code = intl;
    FarEastLanguage(code);

    // A count past any CD's languages is not read through.
    const int count = int(std::min<UINT>(GetPrivateProfileIntA("Languages", "Count", 1, settings.c_str()), 999));
    // The first entry sharing two letters with the code wins, whatever the case: "enu" picks
    // "eng", "des" picks "deu". The entry is kept, not the system's code, since it names the
    // folder.
    std::string language;
    bool found = false;
    for (int i = 1; i <= count && !found; ++i) {
        language = private_string("Languages", std::to_string(i).c_str(), "", settings, 259);
        found = language.size() >= 2 && code.size() >= 2 && strncasecmp(language.c_str(), code.c_str(), 2) == 0;
    }
    // Without a match `language` still holds the last entry read, so each branch below assigns it
    // anew.
    if (!found) {
        if (is_type_c()) {
            if (strncasecmp(cd_type.c_str(), "Eu", 2) == 0) {
                switch (ChooseLanguage()) {
                case kDeutsch: language = "deu"; break;
                case kFrancais: language = "fra"; break;
                case kEspanol: language = "esp"; break;
                default: language = "eng"; break; // English, or the dialog closed
                }
            } else {
                language = "ENG";
            }
        } else {
            language = private_string("Languages", "1", "1", settings, 259);
        }
    }
    RegWriteString(nullptr, kInstallKeyParent, "Install", "Lang", language.c_str());

    // The top bit is clear on NT, and the low byte is the major version: with the bit set, 3 means
    // Win32s and 4 the Windows 95 family, which alone goes on.
    const DWORD version = GetVersion();
    const bool nt = !(version & 0x80000000u);
    const bool win32s = !nt && (version & 0xFF) < 4;
    if (nt || win32s) {
        MessageBox(0, "Error: Incompatible Operating System", kCaption, MB_OK);
        return;
    }

    const std::string relative = language + "\\autorun.exe";
    const size_t built = BuildModulePath(m_hInstance, relative.c_str(), path, sizeof path);
    // Only the text for the message box; the start gets the path and the option separately.
    const std::string command_line = std::string(path) + (print_option ? " -p" : "");
    // The language names a folder beside setup, nothing else.
    if (built == 0 || !is_plain_folder_name(language) || !start_presentation(path, print_option))
        could_not_execute(command_line, 0);
}

} // namespace qvr::cd_tools
