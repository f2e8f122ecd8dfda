#pragma once
// A curl command line read back into a request: the words as a shell would
// give them to curl (POSIX sh and bash quoting, or cmd.exe's as browsers
// write it for Windows), then curl's options as curl reads them, into the
// method, URL, header lines and body curl would send. Nothing of the text is
// ever run: expansions ($VAR, $(...), backquotes, globs, ~) stay as the
// literal text and are named in Unexpanded, and a file a body names is only
// referred to, never read while the command is read.
#include "http/ShellWords.h"
#include "platform/rtl/SysUtils.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A command that cannot be read, or that asks for something Ombrel does not
// do; the message names the word and what is wrong with it.
class ECurlImportError : public Exception {
public:
    using Exception::Exception;
};

// The HTTP version a command asks for (--http1.0, --http1.1, --http2,
// --http2-prior-knowledge, --http3); Default when it names none.
enum class TCurlHttpVersion { Default, Http10, Http11, Http2, Http2PriorKnowledge, Http3 };

// One data option's share of the body. curl joins the shares with "&".
struct TCurlData {
    enum class TSource { Text, File };
    // What curl does to a file's bytes: AsIs (--data-binary @file), LinesCut
    // (-d @file: each line cut at its first CR, LF or NUL, line ends
    // dropped), UrlEncoded (--data-urlencode name@file).
    enum class TRead { AsIs, LinesCut, UrlEncoded };
    TSource Source = TSource::Text;
    // The bytes themselves, or the file's path as the command wrote it
    // (relative to the folder the command would run in).
    std::string Text;
    TRead Read = TRead::AsIs;
    // UrlEncoded: the name that goes before "=", or empty for none.
    std::string Name;
    bool operator==(const TCurlData&) const = default;
};

// What the body is, as the window takes it.
enum class TCurlBodyKind {
    None,
    // Bytes known now: BodyText().
    Text,
    // One file sent as it is: BodyFile().
    File,
    // Files whose bytes curl changes, or files and text joined: read with
    // ReadCurlBody when the request is made.
    Parts,
};

// The request a curl command sends.
struct TCurlImport {
    // As curl sends it: -X, else HEAD for -I, POST with data, GET.
    std::string Method;
    // The URL curl requests: "http://" put in front of one without a scheme
    // (as curl guesses it), dot segments removed unless --path-as-is, and
    // with -G the data after "?" (or "&" when it has a query already).
    std::string URL;
    // The header lines in the order curl sends them, one "Name: value" each
    // (an -H line as written), as the window's header edit takes them: those
    // of -u, -A, --compressed, -e and -b first (unless an -H names the same
    // line), then the -H lines, then the Content-Type curl adds to data.
    // "Name:" alone removes a line Ombrel writes itself (Host, Accept,
    // User-Agent, Content-Type, Connection, Authorization,
    // Proxy-Authorization), as -H 'Name:' removes curl's; for any other name
    // -H 'Name:' only takes back curl's own line and is left out, and
    // -H 'Name;' is "Name:", which Ombrel sends with an empty value.
    std::vector<std::string> HeaderLines;
    // The data options' shares in order; empty (and HasBody false) for none.
    bool HasBody = false;
    std::vector<TCurlData> Body;
    TCurlBodyKind BodyKind() const;
    // Kind Text: the bytes.
    std::string BodyText() const;
    // Kind File: the path.
    std::string BodyFile() const;

    // -k: certificates are not verified.
    bool Insecure = false;
    // -L, and --max-redirs (-1: not given; curl's own limit is 50).
    bool FollowRedirects = false;
    int32_t MaxRedirects = -1;
    // -x: "host:port" of an HTTP proxy (1080, curl's port, when it names
    // none; an IPv6 address in brackets), or empty.
    std::string Proxy;
    TCurlHttpVersion HttpVersion = TCurlHttpVersion::Default;
    bool Globoff = false;
    bool PathAsIs = false;
    // --request-target: the target sent instead of the URL's path, or empty.
    std::string RequestTarget;

    // Options and shell words accepted that do not change the request, as
    // written ("-s", "-o out.json", "| jq ."), in their order.
    std::vector<std::string> Ignored;
    // Shell text a shell would have expanded and that was kept as written
    // ("$TOKEN", "$(date +%s)", "~/body.json", "*.json"), in their order.
    std::vector<std::string> Unexpanded;
    // What the request does otherwise than curl would, each a sentence.
    std::vector<std::string> Warnings;

    TShellForm Form = TShellForm::Posix;
    // curl's arguments as the shell hands them over, "curl" first.
    std::vector<std::string> Words;
    // What the command feeds to curl's standard input: the bytes of
    // "printf '...' |" (StdinGiven), or the file of "< path" (StdinFile).
    bool StdinGiven = false;
    std::string Stdin;
    std::string StdinFile;
};

// Reads Text, one curl command (continued over lines by "\" or "^", perhaps
// after "printf '...' |" and followed by "| other commands"). Raises
// ECurlImportError for text that is no curl command, a quote left open, a
// missing option value, options Ombrel does not read (all of them in one
// message), -F, a cookie file, a URL curl refuses, and a body curl reads
// from a terminal.
TCurlImport ParseCurlCommand(std::string_view Text);

// The body's bytes as curl sends them, its files read from Folder (for a
// relative path) now. Raises ECurlImportError naming a file that cannot be
// read.
std::string ReadCurlBody(const TCurlImport& Request, const std::string& Folder);

// curl's reading of a file for -d @file: each line (up to and with its LF)
// in pieces of 255 bytes, each piece cut at its first CR, LF or NUL.
std::string CurlLinesCut(std::string_view Bytes);

// The form encoding of --data-urlencode: letters, digits and -._~ as they
// are, a blank as "+", every other byte as %XX.
std::string CurlUrlEncode(std::string_view Bytes);
