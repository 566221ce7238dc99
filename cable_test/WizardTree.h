#pragma once
// The troubleshooting wizard's graph of steps, and the walk through it on the
// wizard's dialog: each step has a message (string t, its buttons t + 1 and
// t + 2, "-" hiding a button) and a picture, and two branches, the steps
// after the OK and the Cancel button.
//
// The graph owns its nodes: several branches lead to a node and the ring of
// a testing step leads back into itself, so teardown frees each reachable
// node once (DeleteChildren). The tree owns the picture it shows in the
// picture control and deletes the one it takes out.

#include "platform/gdi/Gdi.h"
#include "platform/user/Types.h"

#include <string>

namespace qvr::cable {

struct WizardNode {
    WizardNode(int node_id, int message_id, int bitmap_id) : id(node_id), message(message_id), bitmap(bitmap_id) {}
    WizardNode(const WizardNode&) = delete;
    WizardNode& operator=(const WizardNode&) = delete;

    // The node with that id reachable from this one (depth first, branch 0
    // before branch 1), or null.
    WizardNode* Find(int node_id);
    // Frees the nodes reachable from this one (not this one), each once.
    void DeleteChildren();

    WizardNode* branch[2] = {nullptr, nullptr};
    int id;
    int message;
    int bitmap;
    bool visited = false;
};

class WizardTree {
public:
    WizardTree() = default;
    ~WizardTree();
    WizardTree(const WizardTree&) = delete;
    WizardTree& operator=(const WizardTree&) = delete;

    // The dialog whose message (1002), picture (1004) and buttons (1, 2) the walk sets.
    void SetDialog(HWND dialog, HINSTANCE resources);
    // Links `from`'s branch to `to`, making `to` (with this message and
    // bitmap) at its first mention; the first call makes the root `from`,
    // and the walk starts there.
    // A later call for the same from and branch replaces the link. 1.
    int AddEdge(int from, int branch_index, int to, int message_id, int bitmap_id);
    // Moves along the current step's branch (from the root when there is no
    // current step) and shows what changed: 1, or 0 when there is no such
    // branch (or its message cannot be loaded).
    int Go(int branch_index);
    void SetButton(int button_id, int string_id);
    // Frees the graph and the picture; the walk is over.
    void Free();

    WizardNode* root() const { return m_root; }
    WizardNode* current() const { return m_current; }
    int current_message() const { return m_current ? m_current->message : 0; }
    const std::string& message_text() const { return m_text; }
    HBITMAP picture() const { return m_picture; }

private:
    WizardNode* m_root = nullptr;
    WizardNode* m_current = nullptr;
    HWND m_dialog = 0;
    HINSTANCE m_resources = nullptr;
    std::string m_text;
    HBITMAP m_picture = nullptr;
    int m_message_control = 1002;
    int m_picture_control = 1004;
};

} // namespace qvr::cable
