#pragma once
// The C entry points of the LZ expansion library, with the platform's names
// and results: a file written by the platform's compressor (magic "SZDD") is
// read expanded; any other file reads as it stands.
//
// The open expands the whole file into memory, so reads and seeks never touch
// the disk again; the file stays open, with the share mode asked, until
// LZClose. Data that cannot be expanded (a damaged or cut compressed file)
// reads up to the damage; the read after that gives LZERROR_READ.

#include "platform/base/WinTypes.h"
#include "platform/files/FileManagement.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LZERROR_BADINHANDLE (-1)
#define LZERROR_BADOUTHANDLE (-2)
#define LZERROR_READ (-3)
#define LZERROR_WRITE (-4)
#define LZERROR_GLOBALLOC (-5)
#define LZERROR_GLOBLOCK (-6)
#define LZERROR_BADVALUE (-7)
#define LZERROR_UNKNOWNALG (-8)

// Opens a file of the machine by its Windows path for reading (wStyle: OF_READ
// with one OF_SHARE_ mode; compatibility mode shares reading and writing).
// The open-file record (FileManagement.h) is neither read nor filled.
// A handle of 0x400 or above; LZERROR_BADINHANDLE and the last error when the
// file does not open or the style asks for more than reading,
// LZERROR_UNKNOWNALG for a compressed file of another method,
// LZERROR_GLOBALLOC without memory.
INT LZOpenFileA(LPCSTR lpFileName, LPOFSTRUCT lpReOpenBuf, WORD wStyle);

// Reads up to cbRead expanded bytes at the file's position: the count read
// (0 at the end), LZERROR_BADINHANDLE for an unknown handle, LZERROR_BADVALUE
// for a negative count or no buffer, LZERROR_READ at damaged data.
INT LZRead(INT hFile, LPSTR lpBuffer, INT cbRead);

// Moves the position (iOrigin 0 from the start, 1 from the position, 2 from
// the end of the expanded data): the new position, LZERROR_BADVALUE for a
// bad origin or a place before the start or past the end.
LONG LZSeek(INT hFile, LONG lOffset, INT iOrigin);

void LZClose(INT hFile);

#ifdef __cplusplus
}
#endif
