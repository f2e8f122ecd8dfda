#pragma once
// A name resolver that stands in for the system's while it lives, for names
// that answer late or never. It runs where the socket library runs its
// resolver (the lookup thread for asynchronous lookups), so its state is
// shared and locked; a lookup it holds back is let go when it ends, so the
// lookup thread is free again for the next test.
#include "platform/winsock/Winsock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ombrel::test {

class StandInResolver {
public:
    // How one name is answered.
    struct Answer {
        std::vector<std::string> Addresses; // dotted; taken when Error is 0
        int32_t Error = 0;                  // a WSA code, 0 = success
        // Held back until Release (or the end of the resolver); otherwise
        // answered after Delay.
        bool Held = false;
        std::chrono::milliseconds Delay{0};
    };

    StandInResolver() : S(std::make_shared<State>()) {
        Previous = SetWinsockResolverForTesting(
            [St = S](const std::string& Name, std::vector<TInAddr>& Out) {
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

        int32_t Resolve(const std::string& Name, std::vector<TInAddr>& Out) {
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
                Out.push_back(TInAddr{Dotted(Text)});
            return 0;
        }

        static uint32_t Dotted(const std::string& Text) {
            uint32_t Parts[4] = {};
            std::size_t Start = 0;
            for (uint32_t& P : Parts) {
                const std::size_t Dot = Text.find('.', Start);
                P = static_cast<uint32_t>(std::stoul(Text.substr(Start, Dot - Start)));
                Start = Dot + 1;
            }
            // Network byte order: the first part is the first byte in memory.
            const unsigned char Bytes[4] = {
                static_cast<unsigned char>(Parts[0]), static_cast<unsigned char>(Parts[1]),
                static_cast<unsigned char>(Parts[2]), static_cast<unsigned char>(Parts[3])};
            uint32_t Address = 0;
            std::memcpy(&Address, Bytes, 4);
            return Address;
        }
    };

    std::shared_ptr<State> S;
    TWinsockResolver Previous;
};

} // namespace ombrel::test
