/*
 * Checks that the socket exceptions can be caught as Exception with their message intact, and that
 * a time-out is not caught as a cancel.
 */
#include "net/Msexcept.h"
#include "net/Mswsock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

namespace {

// These fail the build, not the run. is_base_of also accepts a private base, which a handler could
// not catch, so the throws below are still needed.
static_assert(std::is_base_of_v<Exception, EmsError>);
static_assert(std::is_base_of_v<Exception, EmsTimedOutError>);
static_assert(std::is_base_of_v<Exception, EmsCanceledError>);
static_assert(std::is_base_of_v<Exception, EWinsockError>);
static_assert(std::is_default_constructible_v<EmsTimedOutError>);
static_assert(std::is_default_constructible_v<EmsCanceledError>);

TEST(SocketExceptions, EachReachesAnExceptionHandlerWithItsMessage) {
    struct Case {
        const char* Name;
        std::function<void()> Raise;
        const char* Message;
    };
    const Case Cases[] = {
        {"EmsTimedOutError", [] { throw EmsTimedOutError(); }, "Operation timed out"},
        {"EmsCanceledError", [] { throw EmsCanceledError(); }, "Operation has been canceled"},
        {"EmsError", [] { throw EmsError("Something failed"); }, "Something failed"},
        {"EWinsockError", [] { throw EWinsockError("Winsock not loaded"); }, "Winsock not loaded"},
    };
    for (const Case& C : Cases) {
        // Stays empty if Raise throws nothing; as no expected message is empty, the comparison
        // after the handler then fails.
        std::string Caught;
        try {
            C.Raise();
        } catch (const Exception& E) {
            Caught = E.message();
            EXPECT_STREQ(E.what(), C.Message) << C.Name;
        }
        EXPECT_EQ(Caught, C.Message) << C.Name;
    }
}

TEST(SocketExceptions, TheClassesAreToldApart) {
    bool TimedOut = false;
    try {
        throw EmsTimedOutError();
    } catch (const EmsCanceledError&) {
        ADD_FAILURE() << "a time-out is no cancel";
    } catch (const EmsTimedOutError&) {
        TimedOut = true;
    }
    EXPECT_TRUE(TimedOut);
}

} // namespace
