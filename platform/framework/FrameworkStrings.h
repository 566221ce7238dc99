#pragma once
// The ids of the framework's own texts (Framework.rc), loaded from the
// framework's module whatever program runs it.
#define AFX_IDP_PARSE_INT 0xF110
#define AFX_IDP_PARSE_INT_RANGE 0xF111
#define AFX_IDP_PARSE_STRING_SIZE 0xF112
