#pragma once
// The request's keys in the settings file: the query string, the URL, the
// method, the header lines and the body (typed, or a file's name), read into
// a TRequestInput and written from one. Header lines and form fields that
// hold secrets are never written (see http/Secrets.h).
#include "exchange/Request.h"
#include "http/Secrets.h"

#include <string>
#include <string_view>

class TIniFile;

// The request's keys of Section; a file without them gives Defaults' query
// string and URL, GET, and nothing of the user's own. A body file named in
// the file is the body, and the typed body is then not read.
TRequestInput ReadRequestInput(const TIniFile& Ini, const std::string& Section,
                               const TRequestInput& Defaults);

// The settings file keeps the query string and the URL first, then the
// client's settings, then the request's own parts; a file that lacks some
// keys gets them in that order, so the two groups are written apart.
// WriteRequestAddress writes QueryString and URL, always.
void WriteRequestAddress(TIniFile& Ini, const std::string& Section, const TRequestInput& Input);
// WriteRequestParts writes Method, RequestHeaderLines, RequestBody and
// RequestBodyFile, each once it differs from what a file without it means
// (or the file has it already), so that a file of the program's own keys
// only stays as it was; the header lines and a typed body without their
// secrets.
void WriteRequestParts(TIniFile& Ini, const std::string& Section, const TRequestInput& Input);

// What of Input the settings file keeps: its header lines and typed body
// without the secrets they hold (a body from a file is kept as its path,
// the file itself not at all).
TKeptRequest KeptParts(const TRequestInput& Input);

// A value of any bytes as one line of the settings file: "\" as "\\", line
// feed, carriage return and tab as "\n", "\r" and "\t", every other control
// byte as "\x" and two hexadecimal digits. Everything else, "=", quotes and
// ";" included, stays as it is; the settings file quotes what its reading
// would change.
std::string EscapeLineBreaks(std::string_view Bytes);
// The bytes EscapeLineBreaks gave Text for; a "\" that starts no escape
// stays as it is.
std::string UnescapeLineBreaks(std::string_view Text);
