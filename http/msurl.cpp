#include "http/msurl.h"

#include "platform/rtl/SysUtils.h"

#include <idn2.h>

#include <memory>

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Controls, blank, DEL and every byte above it never stand in a target.
bool AlwaysEncoded(unsigned char B) {
    return B <= 32 || B >= 127;
}

// Rule sees only the bytes 33 to 126, since the common set is tested first. As neither rule in use
// names "%", encoding a result a second time leaves it unchanged.
template <typename Encoded> std::string PercentEncoded(std::string_view Text, Encoded Rule) {
    std::string Out;
    Out.reserve(Text.size());
    for (const char C : Text) {
        // A plain char may be signed, and a byte such as 0xC3 would then shift to a negative index
        // into kHex.
        const auto B = static_cast<unsigned char>(C);
        if (AlwaysEncoded(B) || Rule(C)) {
            Out += '%';
            Out += kHex[B >> 4];
            Out += kHex[B & 15];
        } else {
            Out += C;
        }
    }
    return Out;
}

std::string CannotBeUsed(std::string_view Name, std::string_view Role, std::string_view Why) {
    return "The " + std::string(Role) + " host " + QuotedHostName(Name) +
           " cannot be used: " + std::string(Why);
}

// Why a byte of Name keeps it from any Host line or lookup, whatever else
// it holds: a NUL, a control byte, a blank, "/", "\" or "@". Nothing when
// none does.
const char* ByteFault(std::string_view Name) {
    for (const char C : Name) {
        const auto B = static_cast<unsigned char>(C);
        if (B == 0) return "it holds a NUL byte";
        if (B < 32 || B == 127) return "it holds a control byte";
        if (B == ' ') return "it holds a blank";
        if (C == '/') return "it holds a \"/\"";
        if (C == '\\') return "it holds a \"\\\"";
        if (C == '@') return "it holds an \"@\"";
    }
    return nullptr;
}

} // namespace

std::string PercentEncodedPath(std::string_view Path) {
    return PercentEncoded(Path, [](char C) {
        return C == '"' || C == '#' || C == '<' || C == '>' || C == '?' || C == '`' || C == '{' ||
               C == '}';
    });
}

std::string PercentEncodedQuery(std::string_view Query) {
    return PercentEncoded(
        Query, [](char C) { return C == '"' || C == '#' || C == '\'' || C == '<' || C == '>'; });
}

std::string PercentEncodedTarget(std::string_view PathAndQuery) {
    // Later question marks belong to the query, whose rule lets them through: "a?b?c" stays as it
    // is, while the path rule would turn each "?" into "%3F".
    const std::size_t Mark = PathAndQuery.find('?');
    if (Mark == std::string_view::npos) return PercentEncodedPath(PathAndQuery);
    return PercentEncodedPath(PathAndQuery.substr(0, Mark)) + "?" +
           PercentEncodedQuery(PathAndQuery.substr(Mark + 1));
}

std::optional<uint16_t> URLPortNumber(std::string_view Text) {
    const std::optional<int32_t> Value = TryStrToInt(Text);
    // The range is tested before the narrowing, which would otherwise turn 65536 into 0.
    if (!Value || *Value < 1 || *Value > 65535) return std::nullopt;
    return static_cast<uint16_t>(*Value);
}

bool HasNonAscii(std::string_view Text) {
    for (const char C : Text)
        if (static_cast<unsigned char>(C) >= 128) return true;
    return false;
}

std::optional<std::string> AsciiHostName(std::string_view Name, std::string_view Role,
                                         std::string& Why) {
    Why.clear();
    if (!HasNonAscii(Name)) return std::string(Name);
    // A byte no host may hold is named as it is, before IDNA judges the
    // rest (libidn2 would stop at a NUL, and read a blank as a disallowed
    // character).
    if (const char* Fault = ByteFault(Name)) {
        Why = CannotBeUsed(Name, Role, Fault);
        return std::nullopt;
    }
    const std::string Input(Name);
    char* Output = nullptr;
    const int Result =
        idn2_to_ascii_8z(Input.c_str(), &Output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    const std::unique_ptr<char, decltype(&idn2_free)> Owned(Output, &idn2_free);
    if (Result != IDN2_OK || !Output) {
        Why = CannotBeUsed(Name, Role,
                           "it is not a valid international domain name (" +
                               std::string(idn2_strerror(Result)) + ")");
        return std::nullopt;
    }
    return std::string(Output);
}

std::string HostNameFault(std::string_view Name, std::string_view Role) {
    if (const char* Why = ByteFault(Name)) return CannotBeUsed(Name, Role, Why);
    if (HasNonAscii(Name)) {
        std::string Why;
        if (!AsciiHostName(Name, Role, Why)) return Why;
        return CannotBeUsed(Name, Role, "it holds characters outside ASCII");
    }
    if (Name.size() > MaxHostNameBytes)
        return CannotBeUsed(Name, Role,
                            "it is longer than " + IntToStr(MaxHostNameBytes) + " bytes (" +
                                IntToStr(static_cast<int64_t>(Name.size())) + ")");
    return {};
}

std::string QuotedHostName(std::string_view Name) {
    constexpr std::size_t Shown = 64;
    std::string_view Part = Name;
    if (Part.size() > Shown) {
        // Part is longer than Shown here, so Part[End] exists. With 63 letters before a two-byte
        // "é", byte 64 is a continuation, and End steps back to 63 to leave the whole character
        // out.
        std::size_t End = Shown;
        // Not inside a UTF-8 sequence: continuation bytes are 10xxxxxx.
        while (End > 0 && (static_cast<unsigned char>(Part[End]) & 0xC0) == 0x80)
            --End;
        Part = Part.substr(0, End);
    }
    std::string Out = "\"";
    for (const char C : Part) {
        const auto B = static_cast<unsigned char>(C);
        if (B < 32 || B == 127) {
            Out += "\\x";
            Out += kHex[B >> 4];
            Out += kHex[B & 15];
        } else {
            Out += C;
        }
    }
    // Part is compared, not Out, because escapes lengthen Out even when nothing was cut.
    Out += Part.size() < Name.size() ? "...\"" : "\"";
    return Out;
}

namespace {

bool IsDottedQuad(std::string_view Text) {
    int Parts = 0;
    while (true) {
        std::size_t I = 0;
        int Value = 0;
        // Reading stops after four digits: enough to see that a part is too long, and too few for
        // Value to overflow.
        while (I < Text.size() && I < 4 && Text[I] >= '0' && Text[I] <= '9')
            Value = Value * 10 + (Text[I++] - '0');
        if (I == 0 || I > 3 || Value > 255 || (I > 1 && Text[0] == '0')) return false;
        ++Parts;
        Text.remove_prefix(I);
        if (Text.empty()) return Parts == 4;
        if (Text[0] != '.' || Parts == 4) return false;
        Text.remove_prefix(1);
    }
}

// The number of 16-bit groups a run of ":"-separated groups holds, or -1
// when it is not one; an IPv4 address may close it when Last.
int GroupCount(std::string_view Run, bool Last) {
    // An empty run is valid because "::" may have nothing on either side; an empty group after a
    // colon, as in "1:", is refused below.
    if (Run.empty()) return 0;
    int Count = 0;
    while (true) {
        const std::size_t Colon = Run.find(':');
        const std::string_view Group = Run.substr(0, Colon);
        if (Colon == std::string_view::npos && Last && Group.find('.') != std::string_view::npos)
            return IsDottedQuad(Group) ? Count + 2 : -1;
        if (Group.empty() || Group.size() > 4 ||
            Group.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            return -1;
        ++Count;
        if (Colon == std::string_view::npos) return Count;
        Run.remove_prefix(Colon + 1);
    }
}

} // namespace

bool IsIPv6Literal(std::string_view Text) {
    const std::size_t Gap = Text.find("::");
    if (Gap == std::string_view::npos) return GroupCount(Text, true) == 8;
    const std::string_view After = Text.substr(Gap + 2);
    if (After.find("::") != std::string_view::npos) return false;
    const int Before = GroupCount(Text.substr(0, Gap), false);
    const int Behind = GroupCount(After, true);
    return Before >= 0 && Behind >= 0 && Before + Behind <= 7;
}

namespace {

// The zone of an IPv6 address with one ("%eth0" of "fe80::1%eth0", in
// either of its spellings, "%eth0" or RFC 6874's "%25eth0"); nothing for
// any other text.
std::optional<std::string_view> IPv6Zone(std::string_view Text) {
    const std::size_t Percent = Text.find('%');
    if (Percent == std::string_view::npos || !IsIPv6Literal(Text.substr(0, Percent)))
        return std::nullopt;
    return Text.substr(Percent);
}

} // namespace

std::string IPv6LiteralFault(std::string_view Address, std::string_view Shown,
                             std::string_view Role) {
    if (IsIPv6Literal(Address)) return {};
    // A zone names a link of this machine's, which a URL cannot carry to a
    // proxy and a Host line cannot carry to a server.
    if (const std::optional<std::string_view> Zone = IPv6Zone(Address))
        return CannotBeUsed(Shown, Role,
                            "its IPv6 address has a zone (" + QuotedHostName(*Zone) +
                                "), and zones are not supported");
    return CannotBeUsed(Shown, Role, "it is not an IPv6 address");
}

std::string BareIPv6HostFault(std::string_view HostPart, std::string_view Scheme,
                              std::string_view Role) {
    // Two colons at least: a name and its port have one.
    const std::size_t Colon = HostPart.find(':');
    if (Colon == std::string_view::npos || HostPart.find(':', Colon + 1) == std::string_view::npos)
        return {};
    if (IPv6Zone(HostPart)) return IPv6LiteralFault(HostPart, HostPart, Role);
    if (!IsIPv6Literal(HostPart)) return {};
    return CannotBeUsed(HostPart, Role,
                        "an IPv6 address in a URL goes in brackets, as in \"" +
                            std::string(Scheme) + "[" + std::string(HostPart) + "]/\"");
}

std::string BracketedHostFault(std::string_view Text, std::string_view Role) {
    const std::size_t Close = Text.find(']');
    if (Close == std::string_view::npos)
        return CannotBeUsed(Text, Role, "its IPv6 address has no closing \"]\"");
    if (std::string Fault =
            IPv6LiteralFault(Text.substr(1, Close - 1), Text.substr(0, Close + 1), Role);
        !Fault.empty())
        return Fault;
    if (Close + 1 < Text.size() && Text[Close + 1] != ':')
        return CannotBeUsed(Text, Role, "only a \":\" and a port may follow its \"]\"");
    return {};
}
