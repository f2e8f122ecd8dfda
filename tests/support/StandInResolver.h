#pragma once
// A name resolver that stands in for the system's while it lives, for names
// that answer late or never. It runs where the socket library runs its
// resolver (the lookup threads for asynchronous lookups, several at once),
// so its state is shared and locked; a lookup it holds back is let go when
// it ends, so its lookup thread is free again for the next test.
#include "platform/winsock/Winsock.h"

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ombrel::test {

class StandInResolver {
public:
    // How one name is answered.
    struct Answer {
        // Dotted IPv4 or IPv6 texts, in the order given; taken when Error is 0.
        std::vector<std::string> Addresses;
        int32_t Error = 0; // a WSA code, 0 = success
        // Held back until Release (or the end of the resolver); otherwise
        // answered after Delay.
        bool Held = false;
        std::chrono::milliseconds Delay{0};
    };

    StandInResolver() : S(std::make_shared<State>()) {
        Previous = SetWinsockResolverForTesting(
            [St = S](const std::string& Name, int32_t, std::vector<TResolvedAddress>& Out) {
                return St->Resolve(Name, Out);
            });
    }
    ~StandInResolver() {
        SetWinsockResolverForTesting(std::move(Previous));
        Release();
    }
    StandInResolver(const StandInResolver&) = delete;
    StandInResolver& operator=(const StandInResolver&) = delete;

    void Set(const std::string& Name, Answer A) {
        const std::lock_guard Lock(S->Mutex);
        S->Answers[Name] = std::move(A);
    }
    // Lets every held or delayed lookup answer now.
    void Release() {
        {
            const std::lock_guard Lock(S->Mutex);
            S->Released = true;
        }
        S->Changed.notify_all();
    }
    // Times the resolver was asked for Name, and times it has answered it.
    int Asked(const std::string& Name) const {
        const std::lock_guard Lock(S->Mutex);
        return S->Asked[Name];
    }
    int AskedInAll() const {
        const std::lock_guard Lock(S->Mutex);
        int N = 0;
        for (const auto& [Name, Count] : S->Asked)
            N += Count;
        return N;
    }
    int Answered(const std::string& Name) const {
        const std::lock_guard Lock(S->Mutex);
        return S->Done[Name];
    }
    // Waits until the resolver has been asked for Name; false after Limit.
    bool WaitUntilAsked(const std::string& Name,
                        std::chrono::milliseconds Limit = std::chrono::seconds(10)) const {
        std::unique_lock Lock(S->Mutex);
        return S->Changed.wait_for(Lock, Limit, [&] { return S->Asked[Name] > 0; });
    }

private:
    struct State {
        std::mutex Mutex;
        std::condition_variable Changed;
        std::map<std::string, Answer> Answers;
        std::map<std::string, int> Asked, Done;
        bool Released = false;

        // Every address of the answer, whatever family the lookup asked for:
        // the library keeps the ones it wants, as it does with the system's.
        int32_t Resolve(const std::string& Name, std::vector<TResolvedAddress>& Out) {
            std::unique_lock Lock(Mutex);
            ++Asked[Name];
            Changed.notify_all();
            const auto It = Answers.find(Name);
            if (It == Answers.end()) {
                ++Done[Name];
                return WSAHOST_NOT_FOUND;
            }
            const Answer A = It->second;
            if (A.Held)
                Changed.wait(Lock, [this] { return Released; });
            else
                Changed.wait_for(Lock, A.Delay, [this] { return Released; });
            ++Done[Name];
            Changed.notify_all();
            if (A.Error != 0) return A.Error;
            for (const std::string& Text : A.Addresses)
                Out.push_back(Parsed(Text));
            return 0;
        }

        static TResolvedAddress Parsed(const std::string& Text) {
            TResolvedAddress Address;
            if (inet_pton(AF_INET6, Text.c_str(), Address.Bytes) == 1)
                Address.Family = AF_INET6_WS;
            else if (inet_pton(AF_INET, Text.c_str(), Address.Bytes) != 1)
                throw std::invalid_argument("not an address: " + Text);
            return Address;
        }
    };

    std::shared_ptr<State> S;
    TWinsockResolver Previous;
};

} // namespace ombrel::test
