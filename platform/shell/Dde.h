#pragma once
// DDE over window messages: the global atoms, the DDE message numbers and
// the client side of the DDE management library, with the platform's names
// and results.
//
// A conversation is a pair of windows, the client's and the server's, that
// post each other WM_DDE_* messages; the atoms and data blocks the messages
// name live in the machine's DDE exchange (DdeExchange.h), so a server in
// another process reads them. DdeConnect finds a server by sending
// WM_DDE_INITIATE to every top-level window of the machine; when nobody
// answers for the service "PROGMAN", it starts the machine's Program Manager
// service (qvrprogman) and asks again. Client transactions are synchronous:
// the calling thread dispatches its own messages while it waits for the
// answer, until the time-out (machine milliseconds).

#include "platform/base/WinTypes.h"
#include "platform/user/Types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Global atoms: 0xC000 and above; 0 for failure.
ATOM GlobalAddAtomA(LPCSTR lpString);
ATOM GlobalFindAtomA(LPCSTR lpString);
ATOM GlobalDeleteAtom(ATOM nAtom);
UINT GlobalGetAtomNameA(ATOM nAtom, LPSTR lpBuffer, int nSize);

#define WM_DDE_FIRST 0x03E0u
#define WM_DDE_INITIATE 0x03E0u
#define WM_DDE_TERMINATE 0x03E1u
#define WM_DDE_ADVISE 0x03E2u
#define WM_DDE_UNADVISE 0x03E3u
#define WM_DDE_ACK 0x03E4u
#define WM_DDE_DATA 0x03E5u
#define WM_DDE_REQUEST 0x03E6u
#define WM_DDE_POKE 0x03E7u
#define WM_DDE_EXECUTE 0x03E8u
#define WM_DDE_LAST 0x03E8u

// The low and high 16 bits of a DDE message's lParam.
#define DDE_LOW(l) ((WORD)((DWORD)(l) & 0xFFFF))
#define DDE_HIGH(l) ((WORD)((DWORD)(l) >> 16))
#define DDE_PACK(low, high) ((LPARAM)(((DWORD)(WORD)(high) << 16) | (DWORD)(WORD)(low)))
#define DDE_FACK 0x8000u

#define CF_TEXT 1u
#define CP_WINANSI 1004

typedef struct HCONV__* HCONV;
typedef struct HSZ__* HSZ;
typedef struct HDDEDATA__* HDDEDATA;
typedef struct tagCONVCONTEXT* PCONVCONTEXT;
typedef HDDEDATA (*PFNCALLBACK)(UINT wType, UINT wFmt, HCONV hConv, HSZ hsz1, HSZ hsz2, HDDEDATA hData,
                                DWORD dwData1, DWORD dwData2);

#define APPCMD_CLIENTONLY 0x00000010u
#define XTYP_EXECUTE 0x4050u
#define XTYP_REQUEST 0x20B0u

#define DMLERR_NO_ERROR 0u
#define DMLERR_DLL_USAGE 0x4004u
#define DMLERR_EXECACKTIMEOUT 0x4005u
#define DMLERR_INVALIDPARAMETER 0x4006u
#define DMLERR_NO_CONV_ESTABLISHED 0x400Au
#define DMLERR_NOTPROCESSED 0x4009u
#define DMLERR_POSTMSG_FAILED 0x400Cu
#define DMLERR_REQUESTTIMEOUT 0x400Du
#define DMLERR_SYS_ERROR 0x400Fu
#define DMLERR_MEMORY_ERROR 0x4008u

// Starts the calling thread's use of DDE as a client (afCmd must hold
// APPCMD_CLIENTONLY: this library serves no topics). *pidInst gets the
// instance; DMLERR_NO_ERROR on success.
UINT DdeInitializeA(LPDWORD pidInst, PFNCALLBACK pfnCallback, DWORD afCmd, DWORD ulRes);
// Ends the instance and its conversations.
BOOL DdeUninitialize(DWORD idInst);
UINT DdeGetLastError(DWORD idInst);

HSZ DdeCreateStringHandleA(DWORD idInst, LPCSTR psz, int iCodePage);
BOOL DdeFreeStringHandle(DWORD idInst, HSZ hsz);

// Connects to the first server that answers for the service and topic
// (null: any); NULL with DMLERR_NO_CONV_ESTABLISHED when none does.
HCONV DdeConnect(DWORD idInst, HSZ hszService, HSZ hszTopic, PCONVCONTEXT pCC);
BOOL DdeDisconnect(HCONV hConv);

// One synchronous transaction: XTYP_REQUEST of hszItem in wFmt (the reply's
// data comes back as a data handle to free with DdeFreeDataHandle), or
// XTYP_EXECUTE of the command in pData (cbData bytes; a non-zero handle on
// a positive acknowledgement). NULL on a negative answer, a time-out, or a
// server that went away.
HDDEDATA DdeClientTransaction(LPBYTE pData, DWORD cbData, HCONV hConv, HSZ hszItem, UINT wFmt, UINT wType,
                              DWORD dwTimeout, LPDWORD pdwResult);
// Copies up to cbMax bytes of the data from offset cbOff; with pDst NULL,
// the data's size.
DWORD DdeGetData(HDDEDATA hData, LPBYTE pDst, DWORD cbMax, DWORD cbOff);
BOOL DdeFreeDataHandle(HDDEDATA hData);

#ifdef __cplusplus
}
#endif
