#pragma once
// A fixture Base with one World (a set of peers: servers, a test authority)
// made for its whole suite; a world that cannot start fails every test with
// its own message.
#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace ombrel::test {

template <typename TWorld, typename Base> class WithSuiteWorld : public Base {
protected:
    static void SetUpTestSuite() {
        Base::SetUpTestSuite();
        try {
            World = new TWorld();
        } catch (const std::exception& E) {
            StartError = E.what();
        }
    }
    static void TearDownTestSuite() {
        delete World;
        World = nullptr;
        Base::TearDownTestSuite();
    }
    void SetUp() override {
        ASSERT_TRUE(StartError.empty()) << StartError;
        Base::SetUp();
    }

    static inline TWorld* World = nullptr;
    static inline std::string StartError;
};

} // namespace ombrel::test
