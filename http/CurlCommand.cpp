/*
 * Turns a request head and its body into one shell line that makes curl repeat the request.
 * CurlCommand cuts the head into lines, takes method, target and host from them, and collects
 * curl's arguments unquoted in a list. Header lines pass through as sent, while lines curl would
 * add by itself are switched off. ShellQuote runs once per argument at the very end, so no earlier
 * step may quote anything.
 */
#include "http/CurlCommand.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace {

// Header names compare without regard to case. The casts matter: std::tolower is undefined for a
// negative char.
bool SameName(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (std::size_t I = 0; I < A.size(); ++I) {
        if (std::tolower(static_cast<unsigned char>(A[I])) !=
            std::tolower(static_cast<unsigned char>(B[I])))
            return false;
    }
    return true;
}

// Both views point into the request's head, so they are valid only while the caller's buffer
// lives.
struct HeaderLine {
    std::string_view Name;
    std::string_view Line;
};

} // namespace

std::string ShellQuote(std::string_view Argument) {
    // An empty argument is not plain: it has to become '' or the shell would drop it.
    bool Plain = !Argument.empty();
    bool Control = false;
    for (char C : Argument) {
        const auto U = static_cast<unsigned char>(C);
        if (U < 0x20 || U == 0x7f) Control = true;
        if (!(std::isalnum(U) || C == '-' || C == '_' || C == '.' || C == '/' || C == ':' ||
              C == '@' || C == ',' || C == '='))
            Plain = false;
    }
    if (Plain) return std::string(Argument);
    if (!Control) {
        std::string Out = "'";
        for (char C : Argument) {
            // A single quote cannot stand inside '...', so the string is closed, an escaped quote
            // added and the string opened again: it's becomes 'it'\''s'.
            if (C == '\'')
                Out += "'\\''";
            else
                Out += C;
        }
        return Out + "'";
    }
    std::string Out = "$'";
    for (char C : Argument) {
        const auto U = static_cast<unsigned char>(C);
        if (C == '\\' || C == '\'') {
            Out += '\\';
            Out += C;
        } else if (U < 0x20 || U == 0x7f) {
            char Hex[8];
            // Always two digits, because the shell reads up to two after \x: a line feed before
            // "b" gives \x0ab, and the "b" stays a letter.
            std::snprintf(Hex, sizeof Hex, "\\x%02x", U);
            Out += Hex;
        } else {
            Out += C;
        }
    }
    return Out + "'";
}

std::string CurlCommand(const CurlRequest& Request) {
    std::string_view Head = Request.Head;
    std::vector<std::string_view> Lines;
    while (!Head.empty()) {
        // Without a further CR LF, End is npos, substr takes all that remains, and the loop stops
        // after that line.
        const std::size_t End = Head.find("\r\n");
        const std::string_view Line = Head.substr(0, End);
        if (Line.empty()) break;
        Lines.push_back(Line);
        if (End == std::string_view::npos) break;
        Head.remove_prefix(End + 2);
    }
    if (Lines.empty()) return "curl";

    const std::string_view RequestLine = Lines.front();
    const std::size_t Space1 = RequestLine.find(' ');
    // The last space, not the second, ends the target, so "GET /a b HTTP/1.1" gives "/a b". With
    // fewer than two spaces the target falls back to "/".
    const std::size_t Space2 = RequestLine.rfind(' ');
    const std::string_view Method = RequestLine.substr(0, Space1);
    const std::string_view Target = Space1 == std::string_view::npos || Space2 <= Space1
                                        ? std::string_view("/")
                                        : RequestLine.substr(Space1 + 1, Space2 - Space1 - 1);

    std::vector<HeaderLine> Fields;
    std::string_view Host;
    for (std::size_t I = 1; I < Lines.size(); ++I) {
        const std::string_view Line = Lines[I];
        const std::size_t Colon = Line.find(':');
        const std::string_view Name = Line.substr(0, Colon);
        // The value is needed for the URL below; if Host is repeated, the last one counts.
        if (SameName(Name, "Host") && Colon != std::string_view::npos) {
            Host = Line.substr(Colon + 1);
            while (!Host.empty() && (Host.front() == ' ' || Host.front() == '\t'))
                Host.remove_prefix(1);
        }
        Fields.push_back({Name, Line});
    }
    auto Has = [&](std::string_view Name) {
        for (const HeaderLine& F : Fields)
            if (SameName(F.Name, Name)) return true;
        return false;
    };

    // --path-as-is stops curl from resolving "/../" and "/./" in the path before sending.
    std::vector<std::string> Args = {"curl", "--http1.1", "--path-as-is"};
    // "-X HEAD" would only change the word sent, and curl would still wait for a body; --head
    // makes it expect none.
    if (Method == "HEAD") {
        Args.push_back("--head");
    } else if (Method != "GET" || !Request.Body.empty()) {
        // A GET with an inline body needs its method named, because curl's data options switch to
        // POST.
        Args.push_back("-X");
        Args.push_back(std::string(Method));
    }
    for (const HeaderLine& F : Fields) {
        // curl writes Host from the URL and Content-Length from the body.
        if (SameName(F.Name, "Host") || SameName(F.Name, "Content-Length")) continue;
        Args.push_back("-H");
        Args.push_back(std::string(F.Line));
    }
    // The lines curl would add of its own accord and the request did not
    // have: an empty value removes them.
    std::vector<const char*> Removed = {"User-Agent", "Accept"};
    // With data, curl adds a form Content-Type and may add "Expect: 100-continue".
    if (!Request.Body.empty() || !Request.BodyFile.empty()) {
        Removed.push_back("Content-Type");
        Removed.push_back("Expect");
    }
    if (!Request.Proxy.empty()) Removed.push_back("Proxy-Connection");
    for (const char* Name : Removed) {
        // A line the request did have was already passed on above; an empty one here would work
        // against it.
        if (Has(Name)) continue;
        Args.push_back("-H");
        Args.push_back(std::string(Name) + ":");
    }
    if (!Request.BodyFile.empty()) {
        // A file reference takes precedence over inline bytes. Unlike --data, --data-binary keeps
        // the file's line breaks.
        Args.push_back("--data-binary");
        Args.push_back("@" + Request.BodyFile);
    } else if (!Request.Body.empty()) {
        // --data-raw sends its argument as it stands, a leading "@" included.
        Args.push_back("--data-raw");
        Args.push_back(std::string(Request.Body));
    }
    if (!Request.Proxy.empty()) {
        Args.push_back("-x");
        Args.push_back("http://" + Request.Proxy);
    }
    if (Request.Insecure) Args.push_back("-k");

    // Through a plain proxy the target is already the whole URL.
    std::string Url;
    if (!Request.Https && Target.find("://") != std::string_view::npos) {
        Url = std::string(Target);
    } else {
        Url = std::string(Request.Https ? "https://" : "http://") + std::string(Host) +
              std::string(Target);
    }
    Args.push_back(Url);

    std::string Command;
    for (const std::string& A : Args) {
        if (!Command.empty()) Command += ' ';
        Command += ShellQuote(A);
    }
    return Command;
}
