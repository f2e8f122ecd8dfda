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
    // The same with what the wait was for.
    explicit EmsTimedOutError(const std::string& Text) : Exception(Text) {}
};

class EmsCanceledError : public Exception {
public:
    EmsCanceledError() : Exception("Operation has been canceled") {}
};

// A response that broke off or broke a limit: the connection ended inside the
// head or the body, or the head grew past its limit, or the head framed the
// body in two ways. What had come is kept where it was received (a client's
// head and body stream), so a caller can still show it.
class EmsResponseError : public EmsError {
public:
    using EmsError::EmsError;
};

// A response larger than a limit of the components; the bytes up to the
// limit are kept where they were received.
class EmsLimitError : public EmsResponseError {
public:
    using EmsResponseError::EmsResponseError;
};

// Received bytes that break the framing they are read by: a line longer than
// the longest one taken, a chunk-size line that is no size, chunk data not
// ended by CR LF.
class EmsFramingError : public EmsResponseError {
public:
    using EmsResponseError::EmsResponseError;
};

// A framing that the end of the connection broke: the chunked body's size
// line, data or line end was cut off. The message says how the framing
// broke; a caller that knows the protocol can say instead that the peer
// closed the connection early.
class EmsBrokenOffError : public EmsFramingError {
public:
    using EmsFramingError::EmsFramingError;
};
