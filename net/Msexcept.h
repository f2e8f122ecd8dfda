#pragma once
// The exception classes of the socket and HTTP components.
#include "platform/rtl/SysUtils.h"

class EmsError : public Exception {
public:
    using Exception::Exception;
};

class EmsTimedOutError : public Exception {
public:
    EmsTimedOutError() : Exception("Operation timed out") {}
};

class EmsCanceledError : public Exception {
public:
    EmsCanceledError() : Exception("Operation has been canceled") {}
};

// A response larger than a limit of the components; the bytes up to the
// limit are kept where they were received.
class EmsLimitError : public EmsError {
public:
    using EmsError::EmsError;
};

// Received bytes that break the framing they are read by: a line longer than
// the longest one taken, a chunk-size line that is no size, chunk data not
// ended by CR LF.
class EmsFramingError : public EmsError {
public:
    using EmsError::EmsError;
};
