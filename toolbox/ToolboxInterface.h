#pragma once
// CToolboxInterface: what the toolbox's pages, dialogs and sheet ask of the
// controller (CToolboxWnd, its only implementation), which forwards to the
// application and the status monitor. Seventeen operations, in this order;
// each answers one value (an integer, GetCaption a string). Called on the
// user-interface thread only.

// The pages of the sheet by their number, as the pages report it and
// OnSheetInitialized and OnPageActivated name them; 4 is no page.
enum PageId { kHowDoIPage = 0, kMaintenancePage = 1, kProblemIsPage = 2, kStatusPage = 3, kNoPageId = 4 };

class CToolboxInterface {
public:
    virtual ~CToolboxInterface() = default;
    // 1. The options dialog's record: `ignored` is not used; the rest go to
    // the application's GetOptions (the port list it allocates is handed
    // back through SetOptions).
    virtual int GetOptions(int ignored, char** portList, int* selection, int* sounds, int* activateAlways,
                           int* mediaWindow) = 0;
    // 2. The alert-in-effect flag.
    virtual int IsAlertActive(int ignored) = 0;
    // 3. 0: the printer caption; 1: the port caption ("LPT1"); other: null.
    virtual const char* GetCaption(int which) = 0;
    // 4. 0: the printer caption, 1: the port caption; 1 when set, else 0.
    virtual int SetCaption(int which, const char* caption) = 0;
    // 5. The sheet's active page once it is initialised (the status page
    // clears the alert and answers 1).
    virtual int OnSheetInitialized() = 0;
    // 6. 0 restored, 1 minimised, 2 bring the popups forward; 1, or 0 for
    // other values.
    virtual int OnSheetEvent(int what) = 0;
    // 7. 1 when the application lets the sheet close (the alert goes).
    virtual int QueryCloseSheet(int ignored) = 0;
    // 8. The status page's buttons: 0 Start Next Page, 1 countdown ended,
    // 2 Eject Page.
    virtual int OnStatusPageButton(int which) = 0;
    // 9. 0: the colour-balance help topic.
    virtual int ShowColorBalanceHelp(int which) = 0;
    // 10. The cartridge-changed answer (1 orange new, 2 purple new, 3 both),
    // to the status monitor.
    virtual int AnswerCartridgeChanged(int answer) = 0;
    // 11. The alert's buttons: 0 closed, 1 the right button, 2 Show Me,
    // 3 Cancel Job.
    virtual int OnAlertButton(int which) = 0;
    // 12. The Problem Is page's topics, items 0 to 7.
    virtual int ShowProblemTopic(int item) = 0;
    // 13. The maintenance procedures, tasks 0 to 5.
    virtual int RunMaintenanceTask(int task) = 0;
    // 14. The How Do I page's topics, items 0 to 7.
    virtual int ShowHowDoITopic(int item) = 0;
    // 15. The sheet's buttons: 1 Options, 2 the CD presentation.
    virtual int OnSheetButton(int which) = 0;
    // 16. A page became active (the status page reconnects).
    virtual int OnPageActivated(int page) = 0;
    // 17. The options dialog's end: `operation` 0 applies, 1 discards; the
    // port list is freed either way.
    virtual int SetOptions(int operation, char** portList, int* selection, int* sounds, int* activateAlways,
                           int* mediaWindow) = 0;
};
