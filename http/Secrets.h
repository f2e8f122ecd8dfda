#pragma once
// Which parts of a request carry secrets: header lines whose name says they
// hold a credential, and the fields of a form body named the same way. The
// settings file leaves them out, and the Last request window masks their
// values until the user asks to see them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Authorization, Proxy-Authorization, Cookie, and any name that holds
// "token", "secret", "key", "pass", "auth", "session", "credential" or
// "csrf", in any letter case.
bool IsSecretName(std::string_view Name);

// A form field's name or value as it reads: "+" a blank, "%HH" its byte.
std::string FormDecoded(std::string_view Text);

// What is left of a request's header lines (one per entry, as typed) and its
// typed body once the secrets are taken out, and the names taken out.
struct TKeptRequest {
    // The header lines that hold no secret, joined by LF.
    std::string HeaderLines;
    // The body; a form body without its secret fields.
    std::string Body;
    // The names of the header lines left out, as typed, in their order.
    std::vector<std::string> LeftOutHeaders;
    // The names of the form fields left out, decoded, in their order.
    std::vector<std::string> LeftOutFields;
};
TKeptRequest KeptRequest(const std::vector<std::string>& HeaderLines, std::string_view Body);

// The status line's words for what KeptRequest left out ("Authorization and
// 1 more header line are not kept: they hold secrets"); empty when nothing
// was.
std::string NotKeptMessage(const TKeptRequest& Kept);

// A stretch of request bytes that holds a secret: the value of a secret
// header line (after an authorization's scheme word, "Bearer" or "Basic",
// which stays readable).
struct TSecretSpan {
    std::size_t Offset = 0;
    std::size_t Length = 0;
};

// The secrets in bytes as they went to the socket: the values of every
// request head's secret header lines. A head is read at the start and after
// each head's body, whose size its Content-Length gives (the CR LF sent
// after an interim 100 is skipped); bytes that do not read as a request head
// (a body, data after a head that is cut) hold no spans.
std::vector<TSecretSpan> SecretSpans(std::string_view Bytes);

// What stands on screen for a hidden secret of Length bytes: "•••••• (12
// bytes)", in UTF-8.
std::string SecretMask(std::size_t Length);
// Whether Text is such a mask, as a record that keeps no secret holds it.
bool IsSecretMask(std::string_view Text);
