// The messages that refuse a host before anything connects say what is
// wrong with it as the user wrote it: an IPv6 address without its
// brackets, a blank in an international name, an IPv6 zone.
#include "http/mshttp.h"
#include "platform/rtl/ShortString.h"
#include "tests/support/RefusedRequest.h"
#include "tests/support/SocketFixture.h"

#include <gtest/gtest.h>

#include <string>

using ombrel::test::SocketServicesTest;

namespace {

class MshttpHostMessageTest : public SocketServicesTest {};

TEST_F(MshttpHostMessageTest, RefusedHostsAreNamedWithWhatIsWrong) {
    struct MessageCase {
        const char* Name;
        std::string Url;
        std::string Proxy; // empty: direct
        std::string Message;
    };
    const std::string Proxy = "127.0.0.1:3128";
    const MessageCase Cases[] = {
        {"IPv6 address without brackets", "http://::1/", "",
         "The server host \"::1\" cannot be used: an IPv6 address in a URL goes in brackets, as "
         "in \"http://[::1]/\""},
        {"IPv6 address without brackets, a port and a path", "https://2001:db8::1:8443/x", "",
         "The server host \"2001:db8::1:8443\" cannot be used: an IPv6 address in a URL goes in "
         "brackets, as in \"https://[2001:db8::1:8443]/\""},
        {"IPv6 address without brackets, through a proxy", "http://::1/", Proxy,
         "The server host \"::1\" cannot be used: an IPv6 address in a URL goes in brackets, as "
         "in \"http://[::1]/\""},
        {"a name and two ports is no address", "http://host:80:81/", "",
         "The port in the URL must be a number from 1 to 65535"},
        {"blank in an international name", "http://b\xC3\xBC cher.example/", "",
         "The server host \"b\xC3\xBC cher.example\" cannot be used: it holds a blank"},
        {"blank in an international name, through a proxy", "http://b\xC3\xBC cher.example/", Proxy,
         "The server host \"b\xC3\xBC cher.example\" cannot be used: it holds a blank"},
        {"blank in an international proxy name", "http://www.corvane.example/",
         "pr\xC3\xB8 xy.example:3128",
         "The proxy host \"pr\xC3\xB8 xy.example\" cannot be used: it holds a blank"},
        {"control byte in an international name", "http://b\xC3\xBC\tcher.example/", "",
         "The server host \"b\xC3\xBC\\x09cher.example\" cannot be used: it holds a control "
         "byte"},
        {"IPv6 zone", "http://[fe80::1%eth0]/", "",
         "The server host \"[fe80::1%eth0]\" cannot be used: its IPv6 address has a zone "
         "(\"%eth0\"), and zones are not supported"},
        {"IPv6 zone written as %25", "http://[fe80::1%25eth0]:8080/", "",
         "The server host \"[fe80::1%25eth0]\" cannot be used: its IPv6 address has a zone "
         "(\"%25eth0\"), and zones are not supported"},
        {"IPv6 zone without brackets", "http://fe80::1%eth0/", "",
         "The server host \"fe80::1%eth0\" cannot be used: its IPv6 address has a zone "
         "(\"%eth0\"), and zones are not supported"},
        {"IPv6 zone in the proxy", "http://www.corvane.example/", "[fe80::1%eth0]:3128",
         "The proxy host \"[fe80::1%eth0]\" cannot be used: its IPv6 address has a zone "
         "(\"%eth0\"), and zones are not supported"},
        {"IPv6 zone in a bare proxy", "http://www.corvane.example/", "fe80::1%eth0",
         "The proxy host \"fe80::1%eth0\" cannot be used: its IPv6 address has a zone "
         "(\"%eth0\"), and zones are not supported"},
        {"a percent sign that follows no address", "http://[::g%eth0]/", "",
         "The server host \"[::g%eth0]\" cannot be used: it is not an IPv6 address"},
    };
    for (const MessageCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TmsHTTPClient Client;
        Client.SetTimeOut(10);
        if (!C.Proxy.empty()) Client.SetProxy(ShortString(C.Proxy));
        Client.SetURL(C.Url);
        ombrel::test::ExpectRefusedBeforeConnect(
            Client, [&] { Client.Get(); }, C.Message);
    }
}

} // namespace
