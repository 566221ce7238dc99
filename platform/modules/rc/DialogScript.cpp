/*
 * Turns the script text of a dialog into a DialogTemplate and writes a template back as text.
 * parse_dialog_lines reads the header and its statements, then hands each control line to
 * parse_item, which splits it with fields_of and resolves ids, positions and styles through
 * evaluate. canonical_text writes numbers in place of names, so parse_dialog can read its output
 * without the script's symbols. Both directions depend on the default style bits of a CONTROL
 * line: parse_item starts from them and canonical_text has to cancel those a control lacks.
 */
#include "DialogScript.h"

#include "ScriptText.h"

#include "platform/user/MessageNumbers.h"
#include "platform/user/Styles.h"

#include <cctype>
#include <charconv>

namespace qvr::modules::rc {
namespace {

// Style and id names a script may use without defining them.
const Symbols& standard_symbols() {
    // Built on the first call and kept, so evaluating a term doesn't build the map again. Names
    // match by exact case.
    static const Symbols names = {
        {"IDOK", IDOK}, {"IDCANCEL", IDCANCEL}, {"IDABORT", IDABORT}, {"IDRETRY", IDRETRY},
        {"IDIGNORE", IDIGNORE}, {"IDYES", IDYES}, {"IDNO", IDNO}, {"IDCLOSE", IDCLOSE}, {"IDHELP", IDHELP},
        {"IDC_STATIC", IDC_STATIC},
        {"WS_OVERLAPPED", WS_OVERLAPPED}, {"WS_POPUP", WS_POPUP}, {"WS_CHILD", WS_CHILD},
        {"WS_MINIMIZE", WS_MINIMIZE}, {"WS_VISIBLE", WS_VISIBLE}, {"WS_DISABLED", WS_DISABLED},
        {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS}, {"WS_CLIPCHILDREN", WS_CLIPCHILDREN}, {"WS_MAXIMIZE", WS_MAXIMIZE},
        {"WS_CAPTION", WS_CAPTION}, {"WS_BORDER", WS_BORDER}, {"WS_DLGFRAME", WS_DLGFRAME},
        {"WS_VSCROLL", WS_VSCROLL}, {"WS_HSCROLL", WS_HSCROLL}, {"WS_SYSMENU", WS_SYSMENU},
        {"WS_THICKFRAME", WS_THICKFRAME}, {"WS_GROUP", WS_GROUP}, {"WS_TABSTOP", WS_TABSTOP},
        {"WS_MINIMIZEBOX", WS_MINIMIZEBOX}, {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
        {"WS_OVERLAPPEDWINDOW", WS_OVERLAPPEDWINDOW}, {"WS_POPUPWINDOW", WS_POPUPWINDOW},
        {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME}, {"WS_EX_TOPMOST", WS_EX_TOPMOST},
        {"WS_EX_TRANSPARENT", WS_EX_TRANSPARENT}, {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW},
        {"WS_EX_WINDOWEDGE", WS_EX_WINDOWEDGE}, {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
        {"WS_EX_CONTROLPARENT", WS_EX_CONTROLPARENT}, {"WS_EX_STATICEDGE", WS_EX_STATICEDGE},
        {"WS_EX_APPWINDOW", WS_EX_APPWINDOW},
        {"DS_ABSALIGN", DS_ABSALIGN}, {"DS_SYSMODAL", DS_SYSMODAL}, {"DS_3DLOOK", DS_3DLOOK},
        {"DS_SETFONT", DS_SETFONT}, {"DS_MODALFRAME", DS_MODALFRAME}, {"DS_NOIDLEMSG", DS_NOIDLEMSG},
        {"DS_SETFOREGROUND", DS_SETFOREGROUND}, {"DS_CONTROL", DS_CONTROL}, {"DS_CENTER", DS_CENTER},
        {"DS_CONTEXTHELP", DS_CONTEXTHELP},
        {"BS_PUSHBUTTON", BS_PUSHBUTTON}, {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON}, {"BS_CHECKBOX", BS_CHECKBOX},
        {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX}, {"BS_RADIOBUTTON", BS_RADIOBUTTON}, {"BS_3STATE", BS_3STATE},
        {"BS_AUTO3STATE", BS_AUTO3STATE}, {"BS_GROUPBOX", BS_GROUPBOX}, {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
        {"BS_OWNERDRAW", BS_OWNERDRAW}, {"BS_LEFTTEXT", BS_LEFTTEXT}, {"BS_ICON", BS_ICON}, {"BS_BITMAP", BS_BITMAP},
        {"BS_CENTER", BS_CENTER}, {"BS_MULTILINE", BS_MULTILINE}, {"BS_FLAT", BS_FLAT},
        {"SS_LEFT", SS_LEFT}, {"SS_CENTER", SS_CENTER}, {"SS_RIGHT", SS_RIGHT}, {"SS_ICON", SS_ICON},
        {"SS_BLACKRECT", SS_BLACKRECT}, {"SS_GRAYRECT", SS_GRAYRECT}, {"SS_WHITERECT", SS_WHITERECT},
        {"SS_BLACKFRAME", SS_BLACKFRAME}, {"SS_GRAYFRAME", SS_GRAYFRAME}, {"SS_WHITEFRAME", SS_WHITEFRAME},
        {"SS_SIMPLE", SS_SIMPLE}, {"SS_LEFTNOWORDWRAP", SS_LEFTNOWORDWRAP}, {"SS_BITMAP", SS_BITMAP},
        {"SS_ETCHEDHORZ", SS_ETCHEDHORZ}, {"SS_ETCHEDVERT", SS_ETCHEDVERT}, {"SS_ETCHEDFRAME", SS_ETCHEDFRAME},
        {"SS_NOPREFIX", SS_NOPREFIX}, {"SS_NOTIFY", SS_NOTIFY}, {"SS_CENTERIMAGE", SS_CENTERIMAGE},
        {"SS_RIGHTJUST", SS_RIGHTJUST}, {"SS_REALSIZEIMAGE", SS_REALSIZEIMAGE}, {"SS_SUNKEN", SS_SUNKEN},
        {"ES_LEFT", ES_LEFT}, {"ES_CENTER", ES_CENTER}, {"ES_RIGHT", ES_RIGHT}, {"ES_MULTILINE", ES_MULTILINE},
        {"ES_UPPERCASE", ES_UPPERCASE}, {"ES_LOWERCASE", ES_LOWERCASE}, {"ES_PASSWORD", ES_PASSWORD},
        {"ES_AUTOVSCROLL", ES_AUTOVSCROLL}, {"ES_AUTOHSCROLL", ES_AUTOHSCROLL}, {"ES_NOHIDESEL", ES_NOHIDESEL},
        {"ES_READONLY", ES_READONLY}, {"ES_WANTRETURN", ES_WANTRETURN}, {"ES_NUMBER", ES_NUMBER},
        {"CBS_SIMPLE", CBS_SIMPLE}, {"CBS_DROPDOWN", CBS_DROPDOWN}, {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
        {"CBS_AUTOHSCROLL", CBS_AUTOHSCROLL}, {"CBS_SORT", CBS_SORT}, {"CBS_HASSTRINGS", CBS_HASSTRINGS},
        {"UDS_WRAP", UDS_WRAP}, {"UDS_SETBUDDYINT", UDS_SETBUDDYINT}, {"UDS_ALIGNRIGHT", UDS_ALIGNRIGHT},
        {"UDS_ALIGNLEFT", UDS_ALIGNLEFT}, {"UDS_AUTOBUDDY", UDS_AUTOBUDDY}, {"UDS_ARROWKEYS", UDS_ARROWKEYS},
        {"UDS_HORZ", UDS_HORZ}, {"UDS_NOTHOUSANDS", UDS_NOTHOUSANDS},
        {"TBS_AUTOTICKS", TBS_AUTOTICKS}, {"TBS_VERT", TBS_VERT}, {"TBS_HORZ", TBS_HORZ}, {"TBS_TOP", TBS_TOP},
        {"TBS_BOTTOM", TBS_BOTTOM}, {"TBS_BOTH", TBS_BOTH}, {"TBS_NOTICKS", TBS_NOTICKS},
        {"PBS_SMOOTH", PBS_SMOOTH}, {"PBS_VERTICAL", PBS_VERTICAL},
    };
    return names;
}

// Reads a whole word as a decimal or 0x number, with an optional minus in front and an optional L
// behind: "0x10" gives 16, "-1" gives -1 and "16L" gives 16. A leading zero doesn't mean octal, so
// "010" is 10. Anything else gives nullopt, which value_of takes as a sign to try the word as a
// name.
std::optional<int64_t> number(std::string_view w) {
    int64_t v = 0;
    int base = 10;
    bool negative = false;
    if (!w.empty() && w.front() == '-') {
        negative = true;
        w.remove_prefix(1);
    }
    // The size must exceed 2 so that digits follow the prefix. A bare "0x" stays decimal, stops at
    // the x and is refused below.
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
        base = 16;
        w.remove_prefix(2);
    }
    if (w.empty())
        return std::nullopt;
    auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v, base);
    // from_chars stops at the first character it can't use, so success alone doesn't mean the word
    // was read to its end. A single L or l may be left over; a value too large for 64 bits arrives
    // here as an error in ec.
    if (ec != std::errc() || (p != w.data() + w.size() && !(p + 1 == w.data() + w.size() && (*p == 'L' || *p == 'l'))))
        return std::nullopt;
    return negative ? -v : v;
}

// Tries the word as a number, then as one of the script's names, then as a standard name. The
// script comes before the standard table, so a #define of a standard name wins over the built-in
// value.
Result<int64_t> value_of(std::string_view word, const Symbols& symbols) {
    if (auto n = number(word))
        return *n;
    const std::string key(word);
    if (auto it = symbols.find(key); it != symbols.end())
        return it->second;
    if (auto it = standard_symbols().find(key); it != standard_symbols().end())
        return it->second;
    return Error::with(EINVAL, "unknown name " + key);
}

// The comma-separated fields of a control line; quoted texts stay quoted.
Result<std::vector<std::string>> fields_of(std::string_view s) {
    std::vector<std::string> out;
    std::string current;
    bool in_quote = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (in_quote) {
            current.push_back(c);
            // A backslash takes the next character along unseen, so an escaped quote doesn't end
            // the text. Both characters stay in the field, because take_quoted decodes them later.
            if (c == '\\' && i + 1 < s.size())
                current.push_back(s[++i]);
            else if (c == '"')
                in_quote = false;
        } else if (c == '"') {
            in_quote = true;
            current.push_back(c);
        } else if (c == ',') {
            // Only commas outside quotes get here: "a, b", 5 splits into two fields, the quoted
            // text and 5.
            out.emplace_back(trim(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (in_quote)
        return Error::with(EINVAL, "a text without its closing quote");
    // The last field has no comma after it. Even an empty line therefore gives one empty field,
    // and a trailing comma adds an empty one, which evaluate refuses as an empty term.
    out.emplace_back(trim(current));
    return out;
}

// The quoted text must fill the field: take_quoted moves the view past what it read, and anything
// but blanks left there is an error.
Result<std::string> text_field(const std::string& field) {
    std::string_view v = field;
    std::string out;
    if (!take_quoted(v, out) || !trim(v).empty())
        return Error::with(EINVAL, "expected a quoted text, found " + field);
    return out;
}

// Goes through evaluate, so a position or id may be a name or a joined expression as well as a
// number: "0x10 | 2" gives 18.
Result<int> int_field(const std::string& field, const Symbols& symbols) {
    QVR_TRY_ASSIGN(const int64_t v, evaluate(field, symbols));
    return static_cast<int>(v);
}

// What a control keyword stands for: the window class, the style bits it brings along and the
// shape of its field list. Text keywords start with a quoted text and NoText ones with the id;
// Icon also takes an unquoted number or name first and may omit its size; Control spells out its
// class and style itself.
struct Keyword {
    std::string_view name;
    std::string_view class_name;
    uint32_t style;
    enum Shape { Text, NoText, Icon, Control } shape;
};

// Every control starts with these bits, whatever its keyword, and a script removes one with NOT,
// as in NOT WS_VISIBLE.
constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;

const Keyword kKeywords[] = {
    {"PUSHBUTTON", WC_BUTTON, BS_PUSHBUTTON | WS_TABSTOP, Keyword::Text},
    {"DEFPUSHBUTTON", WC_BUTTON, BS_DEFPUSHBUTTON | WS_TABSTOP, Keyword::Text},
    {"CHECKBOX", WC_BUTTON, BS_CHECKBOX | WS_TABSTOP, Keyword::Text},
    {"AUTOCHECKBOX", WC_BUTTON, BS_AUTOCHECKBOX | WS_TABSTOP, Keyword::Text},
    {"RADIOBUTTON", WC_BUTTON, BS_RADIOBUTTON, Keyword::Text},
    {"AUTORADIOBUTTON", WC_BUTTON, BS_AUTORADIOBUTTON, Keyword::Text},
    {"GROUPBOX", WC_BUTTON, BS_GROUPBOX, Keyword::Text},
    {"LTEXT", WC_STATIC, SS_LEFT | WS_GROUP, Keyword::Text},
    {"CTEXT", WC_STATIC, SS_CENTER | WS_GROUP, Keyword::Text},
    {"RTEXT", WC_STATIC, SS_RIGHT | WS_GROUP, Keyword::Text},
    {"EDITTEXT", WC_EDIT, ES_LEFT | WS_BORDER | WS_TABSTOP, Keyword::NoText},
    {"COMBOBOX", WC_COMBOBOX, CBS_SIMPLE | WS_TABSTOP, Keyword::NoText},
    {"ICON", WC_STATIC, SS_ICON, Keyword::Icon},
    {"CONTROL", "", 0, Keyword::Control},
};

// Reads one control line by moving the index `at` through its fields: text if the keyword has one,
// id, class and style for CONTROL, then position, size and the optional styles. Each step relies
// on the ones before having moved `at` past their fields, so their order is the order of the
// script syntax.
Result<DialogItem> parse_item(std::string_view line, const Symbols& symbols) {
    const size_t end = std::min(line.find_first_of(" \t"), line.size());
    const std::string word(line.substr(0, end));
    const Keyword* k = nullptr;
    for (const Keyword& kw : kKeywords)
        if (kw.name == word)
            k = &kw;
    if (!k)
        return Error::with(EINVAL, "unknown control " + word);
    QVR_TRY_ASSIGN(const std::vector<std::string> f, fields_of(line.substr(end)));
    DialogItem item;
    item.class_name = k->class_name;
    item.style = kChild | k->style;
    size_t at = 0;
    // Reads the field at `at` into out and steps past it; a line that ends too early is reported
    // here.
    auto integer = [&](int& out) -> Result<void> {
        if (at >= f.size())
            return Error::with(EINVAL, word + " needs more fields");
        QVR_TRY_ASSIGN(out, int_field(f[at++], symbols));
        return {};
    };
    if (k->shape != Keyword::NoText) {
        if (f.empty())
            return Error::with(EINVAL, word + " needs more fields");
        // An unquoted icon is a number or a defined name and is stored as '#' and its decimal
        // value, so ICON 128 gets the text "#128". A quoted one keeps its text as written.
        if (k->shape == Keyword::Icon && !f[0].empty() && f[0].front() != '"') {
            QVR_TRY_ASSIGN(const int64_t icon, evaluate(f[0], symbols));
            item.text = "#" + std::to_string(icon);
        } else {
            QVR_TRY_ASSIGN(item.text, text_field(f[0]));
        }
        at = 1;
    }
    QVR_TRY(integer(item.id));
    if (k->shape == Keyword::Control) {
        // Class and style are both taken below, so two more fields must be there before either is
        // indexed.
        if (at + 2 > f.size())
            return Error::with(EINVAL, "CONTROL takes text, id, class, style, x, y, cx, cy");
        if (!f[at].empty() && f[at].front() == '"') {
            QVR_TRY_ASSIGN(item.class_name, text_field(f[at]));
        } else {
            item.class_name = f[at];
        }
        ++at;
        // Starts from kChild, so the style written is added to WS_CHILD and WS_VISIBLE, and NOT
        // can clear either.
        QVR_TRY_ASSIGN(const int64_t style, evaluate(f[at++], symbols, kChild));
        item.style = static_cast<uint32_t>(style);
    }
    QVR_TRY(integer(item.x));
    QVR_TRY(integer(item.y));
    // An icon's size may be left out; the icon gives it.
    if (k->shape != Keyword::Icon || f.size() - at >= 2) {
        QVR_TRY(integer(item.cx));
        QVR_TRY(integer(item.cy));
    }
    // CONTROL has had its style before the position, so its next field, if any, is the extended
    // style.
    if (k->shape != Keyword::Control && at < f.size()) {
        // A style given adds to the keyword's own, as the platform's
        // compiler does; NOT takes a default away.
        QVR_TRY_ASSIGN(const int64_t style, evaluate(f[at++], symbols, item.style));
        item.style = static_cast<uint32_t>(style);
    }
    // Extended styles have no keyword defaults, so this evaluation starts from 0.
    if (at < f.size()) {
        QVR_TRY_ASSIGN(const int64_t ex, evaluate(f[at++], symbols));
        item.ex_style = static_cast<uint32_t>(ex);
    }
    if (at < f.size())
        return Error::with(EINVAL, "too many fields for " + word);
    return item;
}

} // namespace

// Applies the terms from left to right to base: a plain term sets its bits and a NOT term clears
// them. With base 0x3, "0x10 | NOT 0x1" goes to 0x13 and then to 0x12. Order matters, as a later
// term can undo an earlier one. With base 0, a single term gives its own value, so negative ids
// such as -1 pass through unchanged.
Result<int64_t> evaluate(std::string_view expression, const Symbols& symbols, int64_t base) {
    int64_t value = base;
    size_t pos = 0;
    // The bound is <= so that a '|' at the very end leads to one more round, which finds an empty
    // term and fails. After a proper last term, pos is size + 1 and the loop ends.
    while (pos <= expression.size()) {
        const size_t bar = std::min(expression.find('|', pos), expression.size());
        std::string_view term = trim(expression.substr(pos, bar - pos));
        pos = bar + 1;
        if (term.empty())
            return Error::with(EINVAL, "an empty term in " + std::string(expression));
        bool negate = false;
        if (term.starts_with("NOT ") || term.starts_with("NOT\t")) {
            negate = true;
            term = trim(term.substr(4));
        }
        QVR_TRY_ASSIGN(const int64_t v, value_of(term, symbols));
        if (negate)
            value &= ~v;
        else
            value |= v;
    }
    return value;
}

// On entry `next` must be the index of the header line, which is read without a bounds check. It
// moves only when END is found; on an error it keeps its value. The symbols stay the same for the
// whole dialog, so the names it uses must be defined before it.
Result<DialogTemplate> parse_dialog_lines(const std::vector<std::string_view>& lines, size_t& next,
                                          const Symbols& symbols) {
    size_t n = next;
    // Captures n by reference, so the message names the line being read at the time of the
    // failure. n counts from 0 and the message from 1.
    auto fail = [&](const Error& e) {
        return Error::with(e.code, "line " + std::to_string(n + 1) + ": " + e.describe());
    };
    DialogTemplate d;
    {
        std::string_view head = trim(lines[n]);
        const size_t sp = head.find_first_of(" \t");
        if (sp == std::string_view::npos)
            return fail(Error::with(EINVAL, "expected NAME DIALOG x, y, cx, cy"));
        std::string name(head.substr(0, sp));
        // A name that resolves becomes decimal text, so a name defined as 108 and the spelling
        // 0x6C both give "108". A name that doesn't resolve is no error here and stays as written.
        if (auto v = value_of(name, symbols))
            name = std::to_string(*v);
        d.name = name;
        std::string_view rest = trim(head.substr(sp));
        const size_t sp2 = std::min(rest.find_first_of(" \t"), rest.size());
        const std::string_view kw = rest.substr(0, sp2);
        if (kw != "DIALOG" && kw != "DIALOGEX")
            return fail(Error::with(EINVAL, "expected DIALOG"));
        auto f = fields_of(rest.substr(sp2));
        if (!f || f->size() < 4)
            return fail(Error::with(EINVAL, "a dialog takes x, y, cx, cy"));
        // In the same order as the fields, so that field i lands in the matching member.
        int* dims[] = {&d.x, &d.y, &d.cx, &d.cy};
        for (size_t i = 0; i < 4; ++i) {
            auto v = int_field((*f)[i], symbols);
            if (!v)
                return fail(v.error());
            *dims[i] = *v;
        }
    }
    bool in_body = false;
    for (++n; n < lines.size(); ++n) {
        std::string_view line = trim(lines[n]);
        if (line.empty() || line.front() == '#' || line.starts_with("//"))
            continue;
        const size_t sp = std::min(line.find_first_of(" \t"), line.size());
        const std::string_view word = line.substr(0, sp);
        std::string_view rest = trim(line.substr(sp));
        // Up to BEGIN just the header statements are accepted, in any order; a repeated one
        // replaces the earlier value. From BEGIN on, each line is a control or the end.
        if (!in_body) {
            if (word == "BEGIN" || word == "{") {
                in_body = true;
            } else if (word == "STYLE" || word == "EXSTYLE") {
                // Evaluated from base 0: unlike a control, a dialog gets no style bits beyond
                // those its script names.
                auto v = evaluate(rest, symbols);
                if (!v)
                    return fail(v.error());
                (word == "STYLE" ? d.style : d.ex_style) = static_cast<uint32_t>(*v);
            } else if (word == "CAPTION") {
                std::string text;
                if (!take_quoted(rest, text) || !trim(rest).empty())
                    return fail(Error::with(EINVAL, "CAPTION takes one quoted text"));
                d.caption = text;
            } else if (word == "FONT") {
                auto f = fields_of(rest);
                if (!f || f->size() < 2)
                    return fail(Error::with(EINVAL, "FONT takes size, \"face\""));
                auto size = int_field((*f)[0], symbols);
                auto face = text_field((*f)[1]);
                // Both fields are parsed before the check; if both are bad, the size's error is
                // the one reported.
                if (!size || !face)
                    return fail(size ? face.error() : size.error());
                d.font_size = *size;
                d.font_name = *face;
            } else {
                return fail(Error::with(EINVAL, "expected STYLE, EXSTYLE, CAPTION, FONT or BEGIN"));
            }
            continue;
        }
        if (word == "END" || word == "}") {
            // Leaves the caller at the line after END, where parse_script goes on with its next
            // statement.
            next = n + 1;
            return d;
        }
        auto item = parse_item(line, symbols);
        if (!item)
            return fail(item.error());
        d.items.push_back(std::move(*item));
    }
    return fail(Error::with(EINVAL, "DIALOG without END"));
}

// Splits the text into lines and reads the one dialog that starts at the first line that isn't
// blank. The lines are views into text, which is enough because the template holds its own
// strings.
Result<DialogTemplate> parse_dialog(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos <= text.size()) {
        const size_t nl = std::min(text.find('\n', pos), text.size());
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    size_t first = 0;
    // Blank lines are stepped over but stay in the vector, so line numbers in errors still count
    // from the start of the text.
    while (first < lines.size() && trim(lines[first]).empty())
        ++first;
    if (first == lines.size())
        return Error::with(EINVAL, "no dialog");
    // No script symbols are passed: canonical text needs none, and standard names still resolve
    // through value_of.
    return parse_dialog_lines(lines, first, Symbols{});
}

// Writes every control as CONTROL with its class, id and styles spelled out, so reading it back
// doesn't depend on keyword defaults or #define lines.
std::string canonical_text(const DialogTemplate& d) {
    auto hex = [](uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08X", v);
        return std::string(b);
    };
    // The header line must begin with a word before DIALOG, so a template without a name is given
    // one.
    std::string name = d.name.empty() ? "DIALOG1" : d.name;
    std::string out = name + " DIALOG " + std::to_string(d.x) + ", " + std::to_string(d.y) + ", " +
                      std::to_string(d.cx) + ", " + std::to_string(d.cy) + "\n";
    out += "STYLE " + hex(d.style) + "\n";
    out += "EXSTYLE " + hex(d.ex_style) + "\n";
    out += "CAPTION " + quoted(d.caption) + "\n";
    // A FONT statement needs a face, so without one it is left out and the reader keeps its empty
    // default.
    if (!d.font_name.empty())
        out += "FONT " + std::to_string(d.font_size) + ", " + quoted(d.font_name) + "\n";
    out += "BEGIN\n";
    // The style is followed by NOT and its complement because reading CONTROL starts from WS_CHILD
    // and WS_VISIBLE. A hidden child, 0x40000000, would otherwise come back as 0x50000000; NOT
    // 0xBFFFFFFF clears the extra bit and leaves 0x40000000. The class is quoted so that a comma
    // or blank in it can't split the field.
    for (const DialogItem& i : d.items)
        out += "CONTROL " + quoted(i.text) + ", " + std::to_string(i.id) + ", " + quoted(i.class_name) + ", " +
               hex(i.style) + " | NOT " + hex(~i.style & 0xFFFFFFFFu) + ", " + std::to_string(i.x) + ", " +
               std::to_string(i.y) + ", " + std::to_string(i.cx) + ", " + std::to_string(i.cy) + ", " +
               hex(i.ex_style) + "\n";
    out += "END\n";
    return out;
}

} // namespace qvr::modules::rc
