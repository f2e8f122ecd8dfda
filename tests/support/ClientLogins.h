#pragma once
// The user names and passwords of the HTTP client's two authorizations, the
// server's and the proxy's, as the request tests give them.
#include "http/mshttp.h"

#include <string>

namespace ombrel::test {

struct Logins {
    std::string User;
    std::string Password;
    std::string ProxyUser;
    std::string ProxyPassword;
};

// Gives Client both logins; its two authorizations stay as they are.
inline void SetLogins(TmsHTTPClient& Client, const Logins& L) {
    Client.SetUserName(L.User);
    Client.SetPassword(L.Password);
    Client.SetProxyUserName(L.ProxyUser);
    Client.SetProxyPassword(L.ProxyPassword);
}

// Gives Client both logins and switches both authorizations on.
inline void AuthorizeBoth(TmsHTTPClient& Client, const Logins& L) {
    Client.SetAuthorization(true);
    Client.SetProxyAuthorization(true);
    SetLogins(Client, L);
}

} // namespace ombrel::test
