#include "exchange/Request.h"

#include "body/JsonFormat.h"
#include "http/msurl.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <utility>

std::vector<std::string> TRequestInput::HeaderLines() const {
    std::vector<std::string> Lines;
    if (HeaderText.empty()) return Lines;
    std::size_t From = 0;
    while (true) {
        const std::size_t End = HeaderText.find('\n', From);
        std::string Line = HeaderText.substr(From, End - From);
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        Lines.push_back(std::move(Line));
        if (End == std::string::npos) break;
        From = End + 1;
    }
    return Lines;
}

std::vector<THeaderField> HeaderFields(const std::vector<std::string>& Lines) {
    std::vector<THeaderField> Fields;
    for (std::size_t I = 0; I < Lines.size(); ++I) {
        const std::size_t Colon = Lines[I].find(':');
        if (Colon == std::string::npos) continue;
        Fields.push_back({Trim(std::string_view(Lines[I]).substr(0, Colon)),
                          Trim(std::string_view(Lines[I]).substr(Colon + 1)),
                          static_cast<int32_t>(I + 1)});
    }
    return Fields;
}

bool IsJsonDocument(std::string_view Text) {
    const std::string Start = Trim(Text.substr(0, 64));
    if (Start.empty() || (Start.front() != '{' && Start.front() != '[')) return false;
    TMemoryStream Scratch;
    TJsonFormatter Check(Scratch);
    return Check.Feed(Text) && Check.Finish();
}

TRequest MakeRequest(TRequestInput Input) {
    TRequest Request;
    Request.Method = Input.Method;
    Request.HeaderLines = Input.HeaderLines();
    // What the user typed goes out as UTF-8. The query string is a query
    // whatever it holds: its "#" is text, encoded, not a fragment.
    const std::string Query = PercentEncodedQuery(Input.QueryString);
    const std::string& Address = Input.URL;
    const bool HasBody = Input.HasBody();
    const std::string& Method = Input.Method;
    if (Method == "POST" && !HasBody) {
        Request.URL = ParseURL(Address);
        Request.Body = TBodySource::QueryForm;
        Request.BodyBytes = Query;
        Request.Framing = TmsRequestBody::PostStream;
    } else {
        // A URL that already holds a query gets this one added to it, in
        // front of a fragment, which stays home.
        if (Query.empty()) {
            Request.URL = ParseURL(Address);
        } else {
            const std::size_t Fragment = std::min(Address.find('#'), Address.size());
            const std::string Base = Address.substr(0, Fragment);
            Request.URL = ParseURL(Base + (Base.find('?') == std::string::npos ? "?" : "&") +
                                   Query + Address.substr(Fragment));
        }
        if (Method == "GET" || Method == "HEAD") {
            if (HasBody) Request.Note = " (the request body is not sent with " + Method + ")";
        } else if (HasBody) {
            Request.Framing = TmsRequestBody::PostStream;
            Request.Body = Input.BodyFile.empty() ? TBodySource::Text : TBodySource::File;
            if (Request.Body == TBodySource::Text) Request.BodyBytes = Input.BodyText;
        } else if (Method == "PUT" || Method == "PATCH") {
            // These methods define a body; an absent one is an empty one.
            Request.Framing = TmsRequestBody::Empty;
        }
    }
    // A typed JSON document goes as JSON, unless a header line names a type.
    if (Request.Body == TBodySource::Text) {
        const std::vector<THeaderField> Fields = HeaderFields(Request.HeaderLines);
        const bool Typed = std::any_of(Fields.begin(), Fields.end(), [](const THeaderField& F) {
            return LowerCase(F.Name) == "content-type";
        });
        if (!Typed && IsJsonDocument(Request.BodyBytes))
            Request.HeaderLines.push_back("Content-Type: application/json");
    }
    Request.Fields = HeaderFields(Request.HeaderLines);
    Request.Input = std::move(Input);
    return Request;
}
