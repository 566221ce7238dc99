#pragma once
// CAppInterface: the application's services to the toolbox's other objects
// (the controller window, the status monitor and its maintenance procedures).
// CToolboxApp implements it; tests put a recording stand-in in its place.
// Sixteen operations, in this order. Called on the user-interface thread only.

class CAppInterface {
public:
    virtual ~CAppInterface() = default;
    // Closing the sheet: the quit policy of type 0.
    virtual int QuitCheck() = 0;
    // The options dialog's record; the port list (2000 bytes, NUL-ended items
    // ended by an empty item) is allocated here and handed back to EndOptions.
    // 1, or 0 when [Devices] is empty.
    virtual int GetOptions(char** portList, int* selection, int* sounds, int* activateAlways, int* mediaWindow) = 0;
    // 0 applies the dialog's values, 1 discards them; the port list is freed
    // either way.
    virtual int EndOptions(int operation, char** portList, int* selection, int* sounds, int* activateAlways,
                           int* mediaWindow) = 0;
    // Starts monitoring again (the Printer Activity page became active).
    virtual int Reconnect() = 0;
    // The six maintenance procedures, as the Maintenance page and the /mt
    // requests run them.
    virtual int PrintPerformancePage() = 0;
    virtual int CleanCartridges() = 0;
    virtual int AlignCartridges() = 0;
    virtual int RunCableTest() = 0;
    virtual int ColorBalance() = 0;
    virtual int AdjustDryTime() = 0;
    // The printer's win.ini section: DryTimeSetting and BalanceImage.
    virtual int GetDryTime(int* setting) = 0;
    virtual int SetDryTime(int setting) = 0;
    virtual int GetBalanceImage(int* image) = 0;
    virtual int SetBalanceImage(int image) = 0;
    // Types 0 to 5; 1 when the toolbox quits or stopped monitoring.
    virtual int QuitPolicy(int type) = 0;
    // The profile's FirstRun (1 until monitoring has once started).
    virtual int GetFirstRun() = 0;
};
