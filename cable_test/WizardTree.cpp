// The wizard's graph and its walk. A string is read into a buffer of 1,024
// bytes, so a message shows at most 1,023 characters.

#include "cable_test/WizardTree.h"

#include "platform/controls/Controls.h"
#include "platform/modules/Modules.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <vector>

namespace qvr::cable {
namespace {

constexpr int kStringBytes = 1024;

// Every node reachable from `from`, `from` itself included, each once; the
// nodes come back with their marks set.
void reach(WizardNode* from, std::vector<WizardNode*>& found) {
    // A null branch goes on the stack like a node and is dropped when it comes off. The mark is
    // set at that point too, so a node pushed by two parents is taken once and a ring ends.
    std::vector<WizardNode*> stack{from};
    while (!stack.empty()) {
        WizardNode* n = stack.back();
        stack.pop_back();
        if (!n || n->visited)
            continue;
        n->visited = true;
        found.push_back(n);
        // Branch 1 is pushed first, so branch 0 is taken first.
        stack.push_back(n->branch[1]);
        stack.push_back(n->branch[0]);
    }
}

// A mark left set would make the next walk stop at that node as if it had been taken already.
void clear_marks(const std::vector<WizardNode*>& nodes) {
    for (WizardNode* n : nodes)
        n->visited = false;
}

bool load_string(HINSTANCE resources, int id, std::string& out) {
    char text[kStringBytes];
    const int n = LoadStringA(resources, static_cast<UINT>(id), text, sizeof text);
    if (n <= 0)
        return false;
    out.assign(text, static_cast<size_t>(n));
    return true;
}

} // namespace

// The whole reachable set is gathered and unmarked before the search, so the early return leaves
// no marks behind.
WizardNode* WizardNode::Find(int node_id) {
    std::vector<WizardNode*> nodes;
    reach(this, nodes);
    clear_marks(nodes);
    for (WizardNode* n : nodes)
        if (n->id == node_id)
            return n;
    return nullptr;
}

void WizardNode::DeleteChildren() {
    std::vector<WizardNode*> nodes;
    reach(this, nodes);
    clear_marks(nodes);
    // No link is read from here on, so the order of deletion does not matter. The list starts with
    // this node, which has to be skipped.
    for (WizardNode* n : nodes)
        if (n != this)
            delete n;
    branch[0] = branch[1] = nullptr;
}

WizardTree::~WizardTree() { Free(); }

void WizardTree::SetDialog(HWND dialog, HINSTANCE resources) {
    m_dialog = dialog;
    m_resources = resources;
}

int WizardTree::AddEdge(int from, int branch_index, int to, int message_id, int bitmap_id) {
    // The root has message 0 and bitmap 0, so a first step with nonzero ids counts as a change in
    // Go.
    if (!m_root)
        m_current = m_root = new WizardNode(from, 0, 0);
    WizardNode* source = m_root->Find(from);
    if (!source || branch_index < 0 || branch_index > 1)
        return 1;
    // A target already in the graph keeps its own message and bitmap, and the ids given here are
    // then ignored.
    WizardNode* target = m_root->Find(to);
    if (!target)
        target = new WizardNode(to, message_id, bitmap_id);
    source->branch[branch_index] = target;
    return 1;
}

void WizardTree::SetButton(int button_id, int string_id) {
    std::string text;
    // A missing string gives an empty label, and the button is still shown.
    if (!load_string(m_resources, string_id, text))
        text.clear();
    const HWND button = GetDlgItem(m_dialog, button_id);
    if (text == "-") {
        ShowWindow(button, SW_HIDE);
        return;
    }
    SetWindowText(button, text.c_str());
    ShowWindow(button, SW_SHOW);
}

int WizardTree::Go(int branch_index) {
    int message_before = 0, bitmap_before = 0;
    if (m_current) {
        message_before = m_current->message;
        bitmap_before = m_current->bitmap;
    } else {
        m_current = m_root;
    }
    // Leaving the graph clears the current step. The next Go then starts at the root with both
    // earlier ids at 0, so nonzero ids are shown again.
    m_current = m_current && branch_index >= 0 && branch_index <= 1 ? m_current->branch[branch_index] : nullptr;
    if (!m_current)
        return 0;
    if (m_current->message != message_before) {
        if (!load_string(m_resources, m_current->message, m_text))
            return 0;
        SetDlgItemText(m_dialog, m_message_control, m_text.c_str());
        // For message 13 the OK button takes string 14 and the Cancel button string 15.
        SetButton(IDOK, m_current->message + 1);
        SetButton(IDCANCEL, m_current->message + 2);
    }
    if (m_current->bitmap != bitmap_before) {
        const HWND control = GetDlgItem(m_dialog, m_picture_control);
        // The control lets go of the old bitmap before it is deleted.
        SendMessage(control, STM_SETIMAGE, IMAGE_BITMAP, 0);
        if (m_picture)
            DeleteObject(m_picture);
        m_picture = LoadBitmap(m_resources, MAKEINTRESOURCE(m_current->bitmap));
        SendMessage(control, STM_SETIMAGE, IMAGE_BITMAP,
                    static_cast<LPARAM>(reinterpret_cast<uintptr_t>(m_picture)));
    }
    return 1;
}

void WizardTree::Free() {
    if (m_root) {
        // DeleteChildren spares the root even when a ring leads back to it, so it is deleted once,
        // here.
        m_root->DeleteChildren();
        delete m_root;
    }
    m_root = m_current = nullptr;
    m_text.clear();
    if (m_picture) {
        // The window may already be gone when the destructor gets here.
        if (m_dialog && IsWindow(m_dialog))
            SendDlgItemMessage(m_dialog, m_picture_control, STM_SETIMAGE, IMAGE_BITMAP, 0);
        DeleteObject(m_picture);
        m_picture = nullptr;
    }
}

} // namespace qvr::cable
