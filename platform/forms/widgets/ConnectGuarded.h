#pragma once
// The one way the application's handlers are connected to Qt's signals: the
// handler runs under Application::Guarded, so an exception it raises ends in
// the error box and never crosses Qt's event dispatch.
#include "platform/forms/Forms.h"

#include <QObject>

#include <type_traits>
#include <utility>

// Connects Signal of Sender to Handler for as long as Receiver lives. Handler
// takes the signal's arguments or none.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection ConnectGuarded(const Sender* From, Signal Sig, const QObject* Receiver,
                                       Handler H) {
    return QObject::connect(From, Sig, Receiver, [H = std::move(H)](auto&&... Args) mutable {
        Application::Guarded([&] {
            if constexpr (std::is_invocable_v<Handler&, decltype(Args)...>)
                H(std::forward<decltype(Args)>(Args)...);
            else
                H();
        });
    });
}
