// Request files (.http, .rest): files as people write them read into
// requests, requests written as they would be typed and read back the same,
// and what does not read named by its line.
#include "http/RequestFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lays a request file out as text, so that a failed comparison prints what differs. The brackets
// make empty fields and stray blanks visible, such as "name []" against "name [ ]".
std::string Shown(const TRequestFile& F) {
    std::string Out;
    for (const TFileVariable& V : F.Variables)
        Out += "var [" + V.Name + "] = [" + V.Value + "]\n";
    for (const TFileRequest& R : F.Requests) {
        Out += "request title [" + R.Title + "] name [" + R.Name + "]\n  [" + R.Method + "] [" +
               R.URL + "] [" + R.Version + "]\n";
        // One output line per header line, which shows two lines wrongly joined into one, or one
        // split in two.
        for (const std::string& L : R.HeaderLines)
            Out += "  header [" + L + "]\n";
        Out += "  body [" + R.Body + "] file [" + R.BodyFile + "]\n";
    }
    return Out;
}

// A text and the structure it must be read into. Fields that a row leaves out of its initializer
// keep their defaults, so a row without .Method also states that the reader must not fill in GET
// by itself.
struct ReadCase {
    const char* Name;
    std::string Text;
    TRequestFile File;
};

TEST(RequestFile, ReadsFilesAsPeopleWriteThem) {
    // The rows fix what counts as layout and what as content. Blank lines at the end of a body are
    // dropped, but one inside it or at its start is kept, and so are lines there that look like
    // comments. Indented lines after the request line continue the URL: "?page=2" and
    // "&pageSize=10" are joined to it without their blanks. A block with no request line and no
    // title or name yields no request. "< path" names a body file, whereas "<not a file>" has no
    // blank after the "<" and stays text.
    const ReadCase Cases[] = {
        {"one request, no method, no version",
         "https://api.corvane.example/items\n",
         {{}, {{.URL = "https://api.corvane.example/items"}}}},
        {"titles, names, comments and variables before the request line",
         "@host = api.corvane.example\n"
         "@token=abc123\n"
         "\n"
         "### List the items\n"
         "# @name listItems\n"
         "# A comment\n"
         "// another comment\n"
         "GET https://{{host}}/items?page=1 HTTP/1.1\n"
         "Accept: application/json\n"
         "Authorization: Bearer {{token}}\n"
         "\n"
         "###\n"
         "// @name createItem\n"
         "POST https://{{host}}/items\n"
         "Content-Type: application/json\n"
         "\n"
         "{\n"
         "  \"name\": \"{{$guid}}\",\n"
         "\n"
         "  \"tags\": [\"# not a comment\", \"// nor this\"]\n"
         "}\n"
         "\n"
         "\n"
         "### Upload ###\n"
         "PUT https://{{host}}/files/a.bin\n"
         "Content-Type: application/octet-stream\n"
         "\n"
         "< ./data/a b.bin\n",
         {{{"host", "api.corvane.example"}, {"token", "abc123"}},
          {{.Title = "List the items",
            .Name = "listItems",
            .Method = "GET",
            .URL = "https://{{host}}/items?page=1",
            .Version = "HTTP/1.1",
            .HeaderLines = {"Accept: application/json", "Authorization: Bearer {{token}}"}},
           {.Name = "createItem",
            .Method = "POST",
            .URL = "https://{{host}}/items",
            .HeaderLines = {"Content-Type: application/json"},
            .Body = "{\n  \"name\": \"{{$guid}}\",\n\n  \"tags\": [\"# not a comment\", \"// nor "
                    "this\"]\n}"},
           {.Title = "Upload ###",
            .Method = "PUT",
            .URL = "https://{{host}}/files/a.bin",
            .HeaderLines = {"Content-Type: application/octet-stream"},
            .BodyFile = "./data/a b.bin"}}}},
        {"CR LF line ends, a byte order mark, trailing blanks",
         "\xEF\xBB\xBFPOST http://h/form HTTP/1.1\r\n"
         "Content-Type: application/x-www-form-urlencoded  \r\n"
         "\r\n"
         "a=1&b=2\r\n"
         "  \r\n"
         "\r\n"
         "###\r\n"
         "GET http://h/next\r\n",
         {{},
          {{.Method = "POST",
            .URL = "http://h/form",
            .Version = "HTTP/1.1",
            .HeaderLines = {"Content-Type: application/x-www-form-urlencoded"},
            .Body = "a=1&b=2"},
           {.Method = "GET", .URL = "http://h/next"}}}},
        {"a query over several lines, comments among the header lines",
         "GET https://h/comments\n"
         "    ?page=2\n"
         "\t&pageSize=10\n"
         "Accept: */*\n"
         "# X-Debug: 1\n"
         "X-Trace:abc\n",
         {{},
          {{.Method = "GET",
            .URL = "https://h/comments?page=2&pageSize=10",
            .HeaderLines = {"Accept: */*", "X-Trace:abc"}}}}},
        {"empty blocks, a separator at the end, blank lines and tabs around the request line",
         "###\n"
         "### \n"
         "\n"
         "  DELETE\thttp://h/items/1 \t HTTP/2\n"
         "###\n"
         "\n"
         "\n",
         {{}, {{.Method = "DELETE", .URL = "http://h/items/1", .Version = "HTTP/2"}}}},
        {"a body that starts with an empty line, and a body of one line without its end",
         "POST http://h/a\n"
         "\n"
         "\n"
         "after an empty line\n"
         "###\n"
         "PATCH http://h/b\n"
         "\n"
         "<not a file>",
         {{},
          {{.Method = "POST", .URL = "http://h/a", .Body = "\nafter an empty line"},
           {.Method = "PATCH", .URL = "http://h/b", .Body = "<not a file>"}}}},
        {"any token as the method, a URL without a scheme",
         "PROPFIND /dav/ HTTP/1.1\n"
         "Depth: 1\n"
         "###\n"
         "localhost:8080/health\n",
         {{},
          {{.Method = "PROPFIND",
            .URL = "/dav/",
            .Version = "HTTP/1.1",
            .HeaderLines = {"Depth: 1"}},
           {.URL = "localhost:8080/health"}}}},
        {"nothing but comments", "# only a comment\n\n// and another\n", {}},
        {"nothing", "", {}},
    };
    for (const ReadCase& C : Cases) {
        // Adds the row's name to failures reported inside the loop, since the checks below do not
        // name it themselves.
        SCOPED_TRACE(C.Name);
        TRequestFile Read;
        // A row that throws is recorded as a failure with the reader's own message, and the loop
        // goes on, so one bad row does not hide the results of the others.
        try {
            Read = ReadRequestFile(C.Text);
        } catch (const ERequestFileError& E) {
            ADD_FAILURE() << E.message();
            // Skips the comparisons, which would only report an empty result as a second failure.
            continue;
        }
        // The text form comes first because it is readable when it fails; the comparison of the
        // structures after it is the exact one, and would also catch a difference that the text
        // does not show.
        EXPECT_EQ(Shown(Read), Shown(C.File));
        EXPECT_EQ(Read, C.File);
        // What was read is written and read back the same.
        EXPECT_EQ(ReadRequestFile(WriteRequestFile(Read)), Read) << WriteRequestFile(Read);
    }
}

TEST(RequestFile, WritesRequestsAsTheyWouldBeTyped) {
    // Three requests chosen for their differing heads: one with a name but no title, one with a
    // title but no method, and one with neither that sends a file.
    const TRequestFile File = {
        {{"base", "https://api.corvane.example"}},
        {{.Name = "login",
          .Method = "POST",
          .URL = "{{base}}/login",
          .Version = "HTTP/1.1",
          .HeaderLines = {"Content-Type: application/json"},
          .Body = "{\"user\": \"bob\"}"},
         {.Title = "Profile", .URL = "{{base}}/me", .HeaderLines = {"Accept: */*"}},
         {.Method = "PUT", .URL = "{{base}}/avatar", .BodyFile = "./me.png"}}};
    // Variables come first, followed by a blank line. The first request needs no "###" because
    // nothing stands before it, while later ones need the separator even without a title. The name
    // goes into a comment line, and a missing method or version is left out instead of being
    // filled in. One blank line parts the head from the body, and the text ends with a single line
    // end.
    EXPECT_EQ(WriteRequestFile(File), "@base = https://api.corvane.example\n"
                                      "\n"
                                      "# @name login\n"
                                      "POST {{base}}/login HTTP/1.1\n"
                                      "Content-Type: application/json\n"
                                      "\n"
                                      "{\"user\": \"bob\"}\n"
                                      "\n"
                                      "### Profile\n"
                                      "{{base}}/me\n"
                                      "Accept: */*\n"
                                      "\n"
                                      "###\n"
                                      "PUT {{base}}/avatar\n"
                                      "\n"
                                      "< ./me.png\n");
    // A title needs its "###" line even on the first request, as there is no other place to write
    // it.
    EXPECT_EQ(WriteRequestFile({{}, {{.Title = "First", .Method = "GET", .URL = "http://h/"}}}),
              "### First\nGET http://h/\n");
    // With neither variables nor requests there is nothing to write, not even a line end.
    EXPECT_EQ(WriteRequestFile({}), "");
}

// Starts from structures instead of text, so it covers the opposite direction: whatever the writer
// accepts, the reader must give back unchanged.
TEST(RequestFile, RequestsReadBackAsTheyWereWritten) {
    // Values that come close to the syntax without crossing it. A body may hold lines starting
    // with "#", "//" or "@", since those mean something only before the body. "< a file\nand more"
    // stays a body because a second line follows. A CR in the middle of a line survives, as only
    // one at a line's end is taken for part of the line break. "X-Empty:" and "X-Odd:: value" are
    // valid header lines because the name before the first colon is sound.
    const std::vector<TRequestFile> Files = {
        {{},
         {{.Method = "GET", .URL = "http://h/a"},
          {.Method = "GET", .URL = "http://h/b"},
          {.Title = "third", .Name = "c", .URL = "http://h/c", .Version = "HTTP/1.0"}}},
        {{{"a", "1"}, {"b.c-d_e", "x = y"}},
         {{.Method = "POST",
           .URL = "http://h/{{a}}?q={{b.c-d_e}}#frag",
           .HeaderLines = {"X-Empty:", "X-Odd:: value", "Authorization: Basic {{auth}}"},
           .Body = "line 1\n\n  indented\n# not a comment\n// nor this\n\t"
                   "tab first\n@not = a variable\nlast"}}},
        {{},
         {{.Method = "PUT", .URL = "http://h/u", .Body = "caf\xc3\xa9 \xf0\x9f\x9a\x80 a\rb"},
          {.Method = "POST", .URL = "http://h/v", .Body = "< a file\nand more"},
          {.Method = "POST", .URL = "http://h/w", .Body = "\n\nx"},
          {.Method = "M-SEARCH",
           .URL = "*",
           .Version = "HTTP/1.1",
           .HeaderLines = {"MAN: \"ssdp:discover\""}}}},
    };
    for (const TRequestFile& F : Files) {
        // Kept for the last check and printed with a failed comparison, where the written text
        // tells whether the writer or the reader went wrong.
        const std::string Text = WriteRequestFile(F);
        const TRequestFile Read = ReadRequestFile(Text);
        EXPECT_EQ(Shown(Read), Shown(F)) << Text;
        EXPECT_EQ(Read, F);
        // Writing the result again must give the same text, so saving a file that was just loaded
        // from the writer's own output does not alter it.
        EXPECT_EQ(WriteRequestFile(Read), Text);
    }
}

// A text that must be refused and the full message expected, which includes the line it blames.
struct FaultCase {
    std::string Text;
    std::string Message;
};

TEST(RequestFile, WhatDoesNotReadIsNamedByItsLine) {
    const FaultCase Cases[] = {
        {"GET http://h/\nAccept text/html\n",
         "Line 2 is no header line: it needs a colon between its name and its value"},
        {"GET http://h/\nGET http://h/other\n",
         "Line 2 is no header line: its name before the colon is empty or holds a blank"},
        {"POST http://h/\r\nContent-Type: a\r\n: x\r\n",
         "Line 3 is no header line: its name before the colon is empty or holds a blank"},
        {"# intro\n\n### Login\n# nothing else\n",
         "Line 3: the request \"Login\" has no request line"},
        {"###\n# @name orphan\n\n", "Line 2: the request named \"orphan\" has no request line"},
        {"GET\n", "Line 1: GET names no URL"},
        {"GET http://h/ a b HTTP/1.1\n",
         "Line 1 is no request line: write it as METHOD URL HTTP/1.1 (the method and the version "
         "may be left out), the URL without blanks"},
        {"\n\nG(ET) http://h/\n",
         "Line 3 is no request line: write it as METHOD URL HTTP/1.1 (the method and the version "
         "may be left out), the URL without blanks"},
        {"@host api.corvane.example\nGET http://{{host}}/\n",
         "Line 1 is no variable: write it as @name = value"},
        {"@ = x\n", "Line 1 is no variable: write it as @name = value"},
    };
    for (const FaultCase& C : Cases) {
        try {
            const TRequestFile F = ReadRequestFile(C.Text);
            // Reached only if the reader accepted the text; what it made of it is printed to show
            // how it was understood.
            ADD_FAILURE() << "read: " << C.Text << "\n" << Shown(F);
        } catch (const ERequestFileError& E) {
            EXPECT_EQ(E.message(), C.Message) << C.Text;
        }
    }
}

// A request that cannot survive being written and read back, with the closing part of the message;
// the opening part is built in the loop from the request's position and title.
struct WriteFaultCase {
    TFileRequest Request;
    std::string Fault;
};

TEST(RequestFile, ARequestThatWouldReadBackOtherwiseIsNotWritten) {
    const WriteFaultCase Cases[] = {
        {{.Title = "a\nb", .URL = "http://h/"},
         "its title holds a line break or begins or ends with a blank"},
        {{.Title = " padded", .URL = "http://h/"},
         "its title holds a line break or begins or ends with a blank"},
        {{.Name = "x y\n", .URL = "http://h/"},
         "its name holds a line break or begins or ends with a blank"},
        {{.Method = "GE T", .URL = "http://h/"},
         "its method is no HTTP token (only letters, digits and !#$%&'*+-.^_`|~)"},
        {{.Method = "GET"}, "it has no URL"},
        {{.Method = "GET", .URL = "http://h/a b"}, "its URL holds a blank"},
        {{.URL = "//h/x"}, "its URL would read as another line without a method before it"},
        {{.URL = "@x=1"}, "its URL would read as another line without a method before it"},
        {{.URL = "POST"}, "its URL would read as another line without a method before it"},
        {{.URL = "\xEF\xBB\xBFhttp://h/"},
         "its URL would read as another line without a method before it"},
        {{.URL = "http://h/", .Version = "HTTP/1.1 x"}, "its version is no HTTP/ version"},
        {{.URL = "http://h/", .Version = "1.1"}, "its version is no HTTP/ version"},
        {{.URL = "http://h/", .HeaderLines = {"Accept: a", "X-A: b\r\nX-B: c"}},
         "its header line 2 is no \"Name: value\" line without line breaks and blanks around it"},
        {{.URL = "http://h/", .HeaderLines = {" X-A: b"}},
         "its header line 1 is no \"Name: value\" line without line breaks and blanks around it"},
        {{.URL = "http://h/", .HeaderLines = {"no colon"}},
         "its header line 1 is no \"Name: value\" line without line breaks and blanks around it"},
        {{.URL = "http://h/", .HeaderLines = {"#X: 1"}},
         "its header line 1 is no \"Name: value\" line without line breaks and blanks around it"},
        {{.URL = "http://h/", .Body = "a", .BodyFile = "b"}, "it has a body and a body file"},
        {{.URL = "http://h/", .BodyFile = "b \n"},
         "its body file's path holds a line break or begins or ends with a blank"},
        {{.URL = "http://h/", .Body = "a\r\nb"}, "a line of its body ends with a CR"},
        {{.URL = "http://h/", .Body = "a\n"}, "its body ends with a blank line"},
        {{.URL = "http://h/", .Body = "a\n \t"}, "its body ends with a blank line"},
        {{.URL = "http://h/", .Body = "  "}, "its body ends with a blank line"},
        {{.URL = "http://h/", .Body = "< ./x.json"},
         "its body would read as the name of a file (\"< path\")"},
        {{.URL = "http://h/", .Body = "a\n### b\nc"}, "a line of its body starts with ###"},
    };
    for (const WriteFaultCase& C : Cases) {
        // A valid request goes first so that the faulty one is the second, which proves that the
        // message counts requests and does not just name the first.
        const TRequestFile File = {{}, {{.Method = "GET", .URL = "http://h/ok"}, C.Request}};
        try {
            // Writing must throw instead of returning partial text, even though the first request
            // could have been written.
            const std::string Text = WriteRequestFile(File);
            ADD_FAILURE() << "written: " << Text;
        } catch (const ERequestFileError& E) {
            // The title is added in quotes only if there is one: a request titled " padded" is
            // called Request 2 (" padded"), one without a title just Request 2.
            EXPECT_EQ(
                E.message(),
                "Request 2" +
                    (C.Request.Title.empty() ? std::string() : " (\"" + C.Request.Title + "\")") +
                    " cannot be written as it is: " + C.Fault);
        }
    }
    try {
        // Variables are checked as well, and a file with no requests is enough to show it: the
        // blank in "a b" is not among the characters a name may hold. The result is ignored
        // because the call is expected to throw.
        WriteRequestFile({{{"a b", "1"}}, {}});
        ADD_FAILURE() << "written";
    } catch (const ERequestFileError& E) {
        EXPECT_EQ(E.message(), "The variable \"a b\" cannot be written: its name is not letters, "
                               "digits and _-., or its value holds a line break or blanks around "
                               "it");
    }
}

} // namespace
