#pragma once
// setup: the first program of the product's CD. It has no window of its own:
// it chooses the language the CD's presentation runs in, records the CD's
// edition and that language under the install key, refuses systems other than
// the Windows 95 family and starts the presentation ("autorun.exe") of the
// language's folder, with "-p" when asked to, then ends.

#include "platform/framework/App.h"
#include "platform/framework/Dialog.h"
#include "platform/modules/Modules.h"
#include "platform/settings/Registry.h"

#include <string>

namespace qvr::cd_tools {

// The install key under HKEY_LOCAL_MACHINE.
inline constexpr const char* kInstallKeyParent = "Software\\Varnholt\\DVN\\Lumora";
inline constexpr const char* kInstallKey = "Software\\Varnholt\\DVN\\Lumora\\Install";

// Dialog 130: the language buttons, each ending the dialog with its id.
enum LanguageButton : int { kDeutsch = 1008, kEspanol = 1009, kEnglish = 1010, kFrancais = 1011 };

class CLanguageDlg : public CDialog {
public:
    CLanguageDlg() : CDialog(130) {}

private:
    void OnDeutsch() { EndDialog(kDeutsch); }
    void OnEspanol() { EndDialog(kEspanol); }
    void OnEnglish() { EndDialog(kEnglish); }
    void OnFrancais() { EndDialog(kFrancais); }
    DECLARE_MESSAGE_MAP()
};

class CSetupApp : public CWinApp {
public:
    CSetupApp() : CWinApp("setup") {}
    BOOL InitInstance() override;

    // Everything after the option is known: the settings file, the language,
    // the registry, the system check and the start.
    void Launch(bool print_option);
    // "jap" or "kor" in the code when the system font is of that character set.
    static void FarEastLanguage(std::string& code);
    // The language dialog's answer; a test drives the dialog here.
    virtual int ChooseLanguage();
};

// Whether a command line asks for the option "-p": blanks removed, the rest
// split at "-" and "/", a part beginning with a small "p".
bool command_line_asks_print(const char* command_line);

// The running program's directory (up to its last backslash or colon)
// followed by `file`; when that does not fit `size` (with the terminator),
// the file is replaced by "?" (nothing when even that does not fit) and the
// answer is 0, otherwise the length.
size_t BuildModulePath(HMODULE module, const char* file, char* buffer, size_t size);

// Reads a value of the key (root null: HKEY_LOCAL_MACHINE) into the buffer.
bool RegReadValue(HKEY root, const char* key, const char* value, char* buffer, DWORD size);
// Writes a string value of subkey beneath parent; refuses empty names.
bool RegWriteString(HKEY root, const char* parent, const char* subkey, const char* value, const char* text);

// Whether a language entry can name a folder beside setup: a plain name of
// letters and digits, never a path.
bool is_plain_folder_name(const std::string& name);

} // namespace qvr::cd_tools
