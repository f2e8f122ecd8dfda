#pragma once
// For tests that run exchanges through the runner against the scripted
// server: events that ask for nothing and a request made as the editor
// would make it.
#include "exchange/RequestRunner.h"
#include "tests/support/ScriptedServer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ombrel::test {

class QuietEvents : public TRequestEvents {
public:
    void Connecting(TObject*) override {}
    void Connected(TObject*) override {}
    void Disconnected(TObject*) override {}
    void TransferProgress(TObject*, int32_t, int32_t, int32_t) override {}
    void Begun(const std::shared_ptr<const TExchange>&) override {}
    void Changed(const TExchange&, bool) override {}
    void HeadArrived(const TExchange&) override {}
    std::string ResponseArrived(const TExchange&) override { return {}; }
    void Finished(const TExchange&) override {}
};

inline TRequest RequestFor(const std::string& Method, const std::string& URL,
                           const std::string& HeaderText = "", const std::string& Body = "",
                           const std::string& Query = "") {
    TRequestInput Input;
    Input.Method = Method;
    Input.URL = URL;
    Input.HeaderText = HeaderText;
    Input.BodyText = Body;
    Input.QueryString = Query;
    return MakeRequest(Input);
}

} // namespace ombrel::test
