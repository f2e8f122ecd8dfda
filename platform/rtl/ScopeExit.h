#pragma once
// Runs an action when the scope ends, also when an exception leaves it. The
// action must not raise: it runs from a destructor.
#include <utility>

template <typename F> class ScopeExit {
public:
    explicit ScopeExit(F Fn) : Action(std::move(Fn)) {}
    ~ScopeExit() { Action(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F Action;
};
