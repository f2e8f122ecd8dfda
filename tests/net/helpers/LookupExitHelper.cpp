// A program that ends while a name lookup is still under way: its resolver
// never returns. It connects to a name, cancels the connect from inside the
// lookup's wait, starts a second lookup that it leaves standing, shuts the
// socket services down and returns from main as the program does. Exit code
// 0 when the connect ended with the cancel text.
#include "net/Mssocket.h"
#include "net/Mswsock.h"
#include "platform/winsock/Winsock.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    // As uninterruptible as a name server that never answers.
    SetWinsockResolverForTesting(
        [](const std::string&, int32_t, std::vector<TResolvedAddress>&) -> int32_t {
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        });
    SocketServicesStartup();
    std::string Outcome = "(nothing raised)";
    {
        TmsClientSocket Client;
        Client.SetHost("never.test:80");
        Client.SetOnConnecting([&](TObject*) { QTimer::singleShot(0, [&] { Client.Cancel(); }); });
        try {
            Client.Connect();
        } catch (const std::exception& E) {
            Outcome = E.what();
        }
        alignas(THostEnt) static char Buffer[MAXGETHOSTSTRUCT];
        if (SocketLibrary->WSAAsyncGetHostByName(Client.GetWindow(), WM_ASYNCGETHOST,
                                                 "standing.test", Buffer, MAXGETHOSTSTRUCT) == 0)
            Outcome = "the second lookup did not start";
    }
    SocketServicesShutdown();
    std::printf("%s\n", Outcome.c_str());
    return Outcome == "Operation has been canceled" ? 0 : 1;
}
