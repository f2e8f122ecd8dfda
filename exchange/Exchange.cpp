/*
 * Measures an exchange's age on the steady clock, unmoved by wall-clock changes.
 */
#include "exchange/Exchange.h"

int64_t TExchange::Elapsed() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 Start)
        .count();
}
