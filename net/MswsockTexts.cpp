// The socket error texts users read, each under the identifier of its code
// plus 40000. "[0] No Error" stands at the place of code 10000, the base of
// the socket error codes.
#include "net/Mswsock.h"

#include <algorithm>
#include <iterator>

namespace {

// One row of the table below: a literal that lives as long as the program, so the pointer needs no
// owner, and the number it is searched by.
struct SocketErrorEntry {
    uint32_t Identifier;
    const char* Text;
};

// Added to a code's low 16 bits to form the search key. The largest key is 65535 + 40000 = 105535,
// so the sum cannot wrap in 32 bits.
constexpr uint32_t TextIdentifierBase = 40000;

// Rows must stay in ascending Identifier order, because SocketErrorText finds them by binary
// search. Codes without a row, such as 10005, need no placeholder.
constexpr SocketErrorEntry SocketErrorTexts[] = {
    {50000, "[0] No Error"},
    {50004, "[10004] Interrupted function call"},
    {50009, "[10009] Bad file number"},
    {50013, "[10013] Permission denied."},
    {50014, "[10014] Bad address"},
    {50022, "[10022] Invalid argument"},
    {50024, "[10024] Too many open files"},
    {50035, "[10035] Resource temporarily not available"},
    {50036, "[10036] Operation now in progress"},
    {50037, "[10037] Operation already in progress"},
    {50038, "[10038] Socket operation on non-socket"},
    {50039, "[10039] Destination address required"},
    {50040, "[10040] Message too long"},
    {50041, "[10041] Protocol wrong type for socket"},
    {50042, "[10042] Bad protocol option"},
    {50043, "[10043] Protocol not supported"},
    {50044, "[10044] Socket type not supported"},
    {50045, "[10045] Operation not supported"},
    {50046, "[10046] Protocol family not supported"},
    {50047, "[10047] Address family not supported by protocol family"},
    {50048, "[10048] Address already in use"},
    {50049, "[10049] Cannot assign requested address"},
    {50050, "[10050] Network is down"},
    {50051, "[10051] Network is unreachable"},
    {50052, "[10052] Network dropped connection or reset"},
    {50053, "[10053] Software caused connection abort"},
    {50054, "[10054] Connection reset by peer"},
    {50055, "[10055] No buffer space available"},
    {50056, "[10056] Socket is already connected"},
    {50057, "[10057] Socket is not connected"},
    {50058, "[10058] Can't send after socket shutdown"},
    {50059, "[10059] Too many references, can't splice"},
    {50060, "[10060] Connection timed out"},
    {50061, "[10061] Connection refused"},
    {50062, "[10062] Too many levels of symbolic links"},
    {50063, "[10063] File name too long"},
    {50064, "[10064] Host is down"},
    {50065, "[10065] No Route to Host"},
    {50066, "[10066] Directory not empty"},
    {50067, "[10067] Too many processes"},
    {50068, "[10068] Too many users"},
    {50069, "[10069] Disc Quota Exceeded"},
    {50070, "[10070] Stale NFS file handle"},
    {50071, "[10071] Too many levels of remote in path"},
    {50091, "[10091] Network subsystem is unavailable"},
    {50092, "[10092] WINSOCK DLL Version out of range"},
    {50093, "[10093] Successful WSAStartup() not yet performed"},
    {50094, "[10094] Graceful shutdown in progress"},
    {51001, "[11001] Host not found"},
    {51002, "[11002] Non-Authoritative Host not found"},
    {51003, "[11003] Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
    {51004, "[11004] Valid name, no data record of requested type"},
};

// Adding or removing a row means changing this count too, so a row lost by accident stops the
// build.
static_assert(std::size(SocketErrorTexts) == 52);
// An out-of-order row would make the binary search miss texts that are present, so the order is
// checked at compile time. Two equal identifiers would still pass, and the search would then
// return the first of them.
static_assert(std::is_sorted(std::begin(SocketErrorTexts), std::end(SocketErrorTexts),
                             [](const SocketErrorEntry& A, const SocketErrorEntry& B) {
                                 return A.Identifier < B.Identifier;
                             }));

} // namespace

std::string SocketErrorText(uint32_t Code) {
    // Bits above the low 16 are dropped before the base is added: 0x1274D becomes 0x274D, which is
    // 10061, and gives 50061.
    const uint32_t Identifier = (Code & 0xFFFFu) + TextIdentifierBase;
    // Finds the first row whose identifier is not below the wanted one, which need not be an exact
    // match.
    const auto It =
        std::lower_bound(std::begin(SocketErrorTexts), std::end(SocketErrorTexts), Identifier,
                         [](const SocketErrorEntry& E, uint32_t Id) { return E.Identifier < Id; });
    // Code 11005 gives 51005, past the last row; code 10005 gives 50005 and lands on 50009. Both
    // return the empty text, for which CheckError substitutes "Winsock error no" and the number.
    if (It == std::end(SocketErrorTexts) || It->Identifier != Identifier) return {};
    return It->Text;
}
