// curl commands read back into requests. The commands browsers and other
// programs write are sent twice to the scripted server, once by the client
// with the request read from them and once by the real curl (through bash,
// or with the words read for cmd.exe), and the two requests compared; the
// program's own "Copy as curl command" reads back as the request it copied.
//
// Where Ombrel sends otherwise than curl, by design, the comparison sets it
// aside: curl is run with "-H Connection: close" (the client's, which curl
// does not send) and without its own User-Agent and Proxy-Connection lines
// unless the command gives them; each header line is compared as "Name:
// value" (curl sends -H lines as typed, the client trims blanks around a
// value); and the lines each side puts in a place of its own (Host, Accept,
// User-Agent, Content-Type, Content-Length, Connection) are compared as a
// set, the others in their order.
#include "http/CurlImport.h"
#include "http/CurlCommand.h"
#include "http/mshttp.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/ShortString.h"
#include "tests/support/Files.h"
#include "tests/support/Peers.h"
#include "tests/support/RequestParts.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
using ombrel::test::AsCurlSendsIt;
using ombrel::test::RunShell;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::SocketServicesTest;
using ombrel::test::TempDir;
using ombrel::test::WriteAll;

namespace {

std::string Lower(std::string Text) {
    for (char& C : Text)
        C = static_cast<char>(C >= 'A' && C <= 'Z' ? C + 32 : C);
    return Text;
}

std::string Replaced(std::string Text, const std::string& From, const std::string& To) {
    for (std::size_t At = 0; (At = Text.find(From, At)) != std::string::npos; At += To.size())
        Text.replace(At, From.size(), To);
    return Text;
}

std::string Joined(const std::vector<std::string>& List, const std::string& Between) {
    std::string Out;
    for (std::size_t I = 0; I < List.size(); ++I)
        Out += (I == 0 ? "" : Between) + List[I];
    return Out;
}

// The import as a list of facts, one per field that is set, so a table row
// names the facts it expects.
std::vector<std::string> Facts(const TCurlImport& R) {
    std::vector<std::string> F = {"method " + R.Method, "url " + R.URL,
                                  "headers: " + Joined(R.HeaderLines, " | ")};
    switch (R.BodyKind()) {
    case TCurlBodyKind::None:
        F.push_back("no body");
        break;
    case TCurlBodyKind::Text:
        F.push_back("body " + R.BodyText());
        break;
    case TCurlBodyKind::File:
        F.push_back("body file " + R.BodyFile());
        break;
    case TCurlBodyKind::Parts: {
        std::vector<std::string> Parts;
        for (const TCurlData& D : R.Body) {
            if (D.Source == TCurlData::TSource::Text) {
                Parts.push_back(D.Text);
                continue;
            }
            const char* Read = D.Read == TCurlData::TRead::AsIs       ? "as is"
                               : D.Read == TCurlData::TRead::LinesCut ? "lines cut"
                                                                      : "url-encoded";
            Parts.push_back("file " + D.Text + " " + Read +
                            (D.Name.empty() ? "" : " as " + D.Name));
        }
        F.push_back("body parts: " + Joined(Parts, " & "));
        break;
    }
    }
    if (R.Insecure) F.push_back("insecure");
    if (R.FollowRedirects) F.push_back("follows redirects");
    if (R.MaxRedirects >= 0) F.push_back("max redirects " + std::to_string(R.MaxRedirects));
    if (!R.Proxy.empty()) F.push_back("proxy " + R.Proxy);
    const char* Versions[] = {"", "http1.0", "http1.1", "http2", "http2 prior knowledge", "http3"};
    if (R.HttpVersion != TCurlHttpVersion::Default)
        F.push_back(Versions[static_cast<int>(R.HttpVersion)]);
    if (R.Globoff) F.push_back("globoff");
    if (R.PathAsIs) F.push_back("path as is");
    if (!R.RequestTarget.empty()) F.push_back("target " + R.RequestTarget);
    if (!R.Ignored.empty()) F.push_back("ignored: " + Joined(R.Ignored, ", "));
    if (!R.Unexpanded.empty()) F.push_back("unexpanded: " + Joined(R.Unexpanded, ", "));
    for (const std::string& W : R.Warnings)
        F.push_back("warning: " + W);
    if (R.Form == TShellForm::Cmd) F.push_back("cmd");
    if (!R.StdinFile.empty()) F.push_back("stdin file " + R.StdinFile);
    return F;
}

struct FactsCase {
    std::string Command;
    std::vector<std::string> Facts;
};

TEST(CurlImport, ReadsWhatEachOptionAsks) {
    const FactsCase Cases[] = {
        {"curl example.com", {"method GET", "url http://example.com/", "headers: ", "no body"}},
        {"curl -X PATCH 'https://h/a/./b/../c?x=../y#top'",
         {"method PATCH", "url https://h/a/c?x=../y"}},
        {"curl --path-as-is http://h/a/../b", {"url http://h/a/../b", "path as is"}},
        {"curl -sSLk --max-redirs 5 -o out.json -w '%{http_code}' http://h/",
         {"follows redirects", "insecure", "max redirects 5",
          "ignored: -s, -S, -o out.json, -w %{http_code}"}},
        {"curl --no-location -L --no-insecure http://h/", {"follows redirects"}},
        {"curl -I http://h/", {"method HEAD", "no body"}},
        {"curl --head -X GET http://h/", {"method GET"}},
        {"curl -d a=1 -d 'b=2 3' --data-raw @raw --data-binary x http://h/",
         {"method POST", "body a=1&b=2 3&@raw&x",
          "headers: Content-Type: application/x-www-form-urlencoded"}},
        {"curl -d '' http://h/", {"method POST", "body "}},
        {"curl --data-urlencode 'q=a b&c' --data-urlencode '=x y' --data-urlencode 'plain~*' "
         "--data-urlencode 'a=b@c' http://h/",
         {"body q=a+b%26c&x+y&plain~%2A&a=b%40c"}},
        {"curl -G --data-urlencode 'q=caf\xc3\xa9 au lait' -d n=1 'http://h/s?lang=en#r'",
         {"method GET", "url http://h/s?lang=en&q=caf%C3%A9+au+lait&n=1", "no body", "headers: "}},
        {"curl -G -d a=1 http://h/p?", {"url http://h/p?a=1"}},
        {"curl -G -I -d a=1 http://h", {"method HEAD", "url http://h/?a=1"}},
        {"curl -d @body.json http://h/", {"body parts: file body.json lines cut"}},
        {"curl --data-ascii @a.txt --data-binary @b.bin http://h/",
         {"body parts: file a.txt lines cut & file b.bin as is"}},
        {"curl --data-binary @'my photo.jpg' -X PUT http://h/", {"body file my photo.jpg"}},
        {"curl --data-urlencode msg@note.txt --data-urlencode @raw.txt http://h/",
         {"body parts: file note.txt url-encoded as msg & file raw.txt url-encoded"}},
        {"curl -d @- http://h/ < form.txt",
         {"body parts: file form.txt lines cut", "stdin file form.txt"}},
        {"curl --data-binary @- http://h/ <<< 'a b'", {"body a b\n"}},
        {"printf 'A\\000B\\047%%\\n' | curl --data-binary @- http://h/",
         {"body " + std::string("A\0B'%\n", 6)}},
        {"printf 'one\\r\\ntwo' | curl -d @- --data-urlencode v@- http://h/", {"body onetwo&v="}},
        {"curl -u 'bob:s3cr:et' -A 'Agent/1.0' -e 'https://r.example/;auto' -b 'a=1; b=2' -b c=3 "
         "--compressed http://h/",
         {"headers: Authorization: Basic Ym9iOnMzY3I6ZXQ= | User-Agent: Agent/1.0 | "
          "Accept-Encoding: deflate, gzip, br, zstd | Referer: https://r.example/ | "
          "Cookie: a=1; b=2;c=3",
          "warning: -e \"https://r.example/;auto\" also asks curl to send a Referer after each "
          "redirect; only the first request's is sent"}},
        {"curl -u a:b -A x -e y -b c=d --compressed -H 'authorization: Bearer t' "
         "-H 'User-Agent:' -H 'Referer;' -H 'Cookie: z=1' -H 'Accept-Encoding: br' http://h/",
         {"headers: authorization: Bearer t | User-Agent: | Referer: | Cookie: z=1 | "
          "Accept-Encoding: br"}},
        {"curl -A '' http://h/", {"headers: User-Agent:"}},
        {"curl -H 'X-Empty;' -H 'X-Gone:' -H 'Accept:' -H 'Expect:' -H 'Host:  ' "
         "-H 'X-A:   spaced  ' http://h/",
         {"headers: X-Empty: | Accept: | Host: | X-A:   spaced  "}},
        {"curl -H 'Accept: a' -H 'Accept:' -H 'Accept: b' http://h/",
         {"headers: Accept: a | Accept: b"}},
        {"curl -H 'Accept;' http://h/",
         {"headers: Accept:",
          "warning: curl sends Accept with an empty value for \"Accept;\"; Ombrel leaves its "
          "Accept line out instead"}},
        {"curl -d x -H 'Content-Length: 1' -H 'Transfer-Encoding: chunked' http://h/",
         {"headers: Content-Type: application/x-www-form-urlencoded",
          "warning: The header line \"Content-Length: 1\" is left out: Ombrel frames the body "
          "itself",
          "warning: The header line \"Transfer-Encoding: chunked\" is left out: Ombrel frames "
          "the body itself"}},
        {"curl -d x -H 'content-type:' http://h/", {"headers: content-type:"}},
        {"curl -x proxy.example -x http://p.example:3128/ http://h/", {"proxy p.example:3128"}},
        {"curl --proxy '[::1]' http://h/", {"proxy [::1]:1080"}},
        {"curl -x '' http://h/", {"headers: ", "no body"}},
        {"curl --http2 http://h/", {"http2"}},
        {"curl -0 http://h/", {"http1.0"}},
        {"curl --http1.1 --http2-prior-knowledge http://h/", {"http2 prior knowledge"}},
        {"curl --http3 http://h/", {"http3"}},
        {"curl --request-target '*' -X OPTIONS http://h/", {"target *", "method OPTIONS"}},
        {"curl 'http://h/a[1]/{x,y}'",
         {"url http://h/a[1]/{x,y}",
          "warning: curl reads [ ] and { } in a URL as a pattern of several URLs unless "
          "--globoff is given; the URL is taken as written"}},
        {"curl -g 'http://h/a[1]'", {"url http://h/a[1]", "globoff"}},
        {"curl -H \"Authorization: Bearer $TOKEN\" -d @~/b.json \"$API/x\"",
         {"headers: Authorization: Bearer $TOKEN | "
          "Content-Type: application/x-www-form-urlencoded",
          "url http://$API/x", "unexpanded: $TOKEN, $API", "body parts: file ~/b.json lines cut"}},
        {"curl -s http://h/ | jq '.items[]' | head -n 3",
         {"ignored: -s, | jq '.items[]' | head -n 3"}},
        {"curl -v http://h/ > out.txt 2>&1", {"ignored: -v, > out.txt, 2>&1"}},
        {"/usr/bin/curl -s -- http://h/-x", {"url http://h/-x"}},
        {"curl --url http://h/u -s", {"url http://h/u"}},
        {"curl -XPOST -dabc -Hx:1 http://h/",
         {"method POST", "body abc",
          "headers: x:1 | Content-Type: "
          "application/x-www-form-urlencoded"}},
        {"curl.exe ^\"http://h/^\" -H ^\"a: b^\"", {"cmd", "url http://h/", "headers: a: b"}},
    };
    for (const FactsCase& C : Cases) {
        SCOPED_TRACE(C.Command);
        TCurlImport R;
        try {
            R = ParseCurlCommand(C.Command);
        } catch (const ECurlImportError& E) {
            ADD_FAILURE() << E.message();
            continue;
        }
        const std::vector<std::string> Got = Facts(R);
        for (const std::string& Fact : C.Facts)
            EXPECT_NE(std::find(Got.begin(), Got.end(), Fact), Got.end())
                << "missing: " << Fact << "\nfacts:\n  " << Joined(Got, "\n  ");
    }
}

struct RefusalCase {
    std::string Command;
    std::string Message;
};

TEST(CurlImport, RefusesWhatItCannotReadWithTheWord) {
    const RefusalCase Cases[] = {
        {"", "The text holds no curl command"},
        {"  \n\n", "The text holds no curl command"},
        {"wget http://h/", "The command is \"wget\", not curl (line 1, column 1)"},
        {"TOKEN=x curl http://h/", "The command is \"TOKEN=x\", not curl (line 1, column 1)"},
        {"curl", "The curl command names no URL"},
        {"curl -s -o x", "The curl command names no URL"},
        {"curl http://a/ http://b/",
         "The curl command names more than one URL: \"http://a/\" (word 2) and \"http://b/\" "
         "(word 3)"},
        {"curl --foo -T up.txt --data=x -Zq http://h/",
         "curl options that are not read: --foo (word 2), -T (word 3), --data=x (word 5), "
         "-Z (word 6)"},
        {"curl --compress http://h/", "A curl option that is not read: --compress (word 2)"},
        {"curl http://h/ -H", "The curl option -H (word 3) needs a value after it"},
        {"curl -sX", "The curl option -X (word 2) needs a value after it"},
        {"curl -F 'file=@a.png' http://h/",
         "-F (word 2) sends a multipart form, which Ombrel does not compose yet"},
        {"curl -b cookies.txt http://h/",
         "-b \"cookies.txt\" (word 2) names a cookie file, which is not read: give the cookies "
         "themselves (-b 'name=value; other=value')"},
        {"curl -u bob http://h/",
         "-u (word 2) names the user \"bob\" without a password, which curl would ask for: "
         "write it as user:password"},
        {"curl -H 'Authorization Bearer abc' http://h/",
         "-H (word 2) is no header line: it needs a colon after the name"},
        {"curl -H ': x' http://h/", "-H (word 2) has no name before its colon"},
        {"curl -H $'X: a\\r\\nEvil: 1' http://h/",
         "-H (word 2) holds a line break, which would start another line"},
        {"curl -H @headers.txt http://h/",
         "-H \"@headers.txt\" (word 2) reads header lines from a file, which is not read"},
        {"curl -d @- http://h/",
         "-d \"@-\" (word 2) reads the body from curl's input, which the command does not give "
         "(printf '...' | curl, or < file)"},
        {"curl -G -d @q.txt http://h/",
         "-G puts the data into the URL, and \"@q.txt\" is a file's, which is not read while "
         "the command is"},
        {"curl -I -d a http://h/",
         "The command asks for HEAD (-I) and for a body (-d), which curl refuses: it can only "
         "send one method"},
        {"curl 'http://h/a b'",
         "The URL \"http://h/a b\" (word 2) holds a blank, which curl refuses: write it as %20"},
        {"curl $'http://h/a\\tb'",
         "The URL \"http://h/a\tb\" (word 2) holds a control byte, which curl refuses: write it "
         "as %09"},
        {"curl ftp://h/file", "The URL \"ftp://h/file\" (word 2) is a ftp:// one; Ombrel sends "
                              "http:// and https:// requests"},
        {"curl http:///path", "The URL \"http:///path\" (word 2) names no host"},
        {"curl -x socks5://127.0.0.1:9050 http://h/",
         "-x \"socks5://127.0.0.1:9050\" (word 2) is no HTTP proxy; Ombrel goes through http:// "
         "proxies only"},
        {"curl -x http://u:p@proxy:3128 http://h/",
         "-x \"http://u:p@proxy:3128\" (word 2) holds a proxy login, which is not read"},
        {"curl --max-redirs many http://h/", "--max-redirs (word 2) needs a number, not \"many\""},
        {"curl http://a/\ncurl http://b/",
         "The text goes on with another command after curl's, \"curl http://b/\" (line 2, "
         "column 1): only one curl command is read"},
        {"curl http://h/?a=1&b=2",
         "The text goes on with another command after curl's, \"b=2\" (line 1, column 20): "
         "only one curl command is read"},
        {"curl 'http://h/", "The single quote is never closed (line 1, column 6)"},
        {std::string("curl -d 'a\0b' http://h/", 23),
         "The command holds a NUL byte (line 1, column 11), which no shell passes on"},
        {"echo x | curl -d @- http://h/", "The command is \"echo\", not curl (line 1, column 1)"},
        {"printf '%s' x | curl --data-binary @- http://h/",
         "Only printf with one format and nothing more is read before curl (line 1, column 1)"},
        {"printf 'a%sb' | curl --data-binary @- http://h/",
         "printf's \"%s\" conversion is not read: only a format of text and escapes is"},
        {"printf '\\x41' | curl --data-binary @- http://h/",
         "printf's \\x escape is not read: sh and bash read it differently"},
        {"curl -d @- http://h/ <&3", "The redirection <& is not read (line 1, column 24)"},
    };
    for (const RefusalCase& C : Cases) {
        try {
            const TCurlImport R = ParseCurlCommand(C.Command);
            ADD_FAILURE() << "read: " << C.Command << " as " << R.URL;
        } catch (const ECurlImportError& E) {
            EXPECT_EQ(E.message(), C.Message) << C.Command;
        }
    }
}

TEST(CurlImport, AMissingBodyFileIsNamedWhenTheBodyIsRead) {
    TempDir Dir;
    const TCurlImport R = ParseCurlCommand("curl -d a=1 -d @gone.txt http://h/");
    try {
        ReadCurlBody(R, Dir.Path());
        ADD_FAILURE() << "read";
    } catch (const ECurlImportError& E) {
        EXPECT_EQ(E.message(), "The body's file \"gone.txt\" cannot be read");
    }
}

// Runs Argv without a shell in Folder, Input on its standard input, with
// RunShell's environment (no curl configuration, no proxy from it).
void RunProgram(std::vector<std::string> Argv, const std::string& Input,
                const std::string& Folder) {
    std::vector<std::string> Environment;
    for (char** Each = environ; *Each; ++Each) {
        const std::string Entry = *Each;
        const std::string Name = Lower(Entry.substr(0, Entry.find('=')));
        if (Name == "home" || Name == "curl_home" || Name == "xdg_config_home" ||
            Name.ends_with("_proxy"))
            continue;
        Environment.push_back(Entry);
    }
    Environment.emplace_back("HOME=/nonexistent");
    std::vector<char*> Env;
    for (std::string& E : Environment)
        Env.push_back(E.data());
    Env.push_back(nullptr);
    std::vector<char*> Args;
    for (std::string& A : Argv)
        Args.push_back(A.data());
    Args.push_back(nullptr);

    int In[2];
    ASSERT_EQ(::pipe2(In, O_CLOEXEC), 0);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, In[0], 0);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&Actions, Folder.c_str());
    pid_t Child = 0;
    const int Spawned = posix_spawnp(&Child, Args[0], &Actions, nullptr, Args.data(), Env.data());
    posix_spawn_file_actions_destroy(&Actions);
    ::close(In[0]);
    for (std::size_t Sent = 0; Spawned == 0 && Sent < Input.size();) {
        const ssize_t N = ::write(In[1], Input.data() + Sent, Input.size() - Sent);
        if (N <= 0) break;
        Sent += static_cast<std::size_t>(N);
    }
    ::close(In[1]);
    ASSERT_EQ(Spawned, 0) << Argv[0] << " could not be started";
    int Status = 0;
    ::waitpid(Child, &Status, 0);
}

// A request's bytes with the differences the file's head comment names set
// aside.
std::string Comparable(std::string_view Bytes) {
    const std::size_t HeadEnd = Bytes.find("\r\n\r\n");
    if (HeadEnd == std::string_view::npos) return "(no head) " + std::string(Bytes);
    std::vector<std::string> Own;
    std::vector<std::string> Others;
    std::string_view Head = Bytes.substr(0, HeadEnd + 2);
    const std::string RequestLine(Head.substr(0, Head.find("\r\n")));
    Head.remove_prefix(RequestLine.size() + 2);
    while (!Head.empty()) {
        const std::size_t End = Head.find("\r\n");
        const std::string_view Line = Head.substr(0, End);
        Head.remove_prefix(End + 2);
        const std::size_t Colon = Line.find(':');
        const std::string Name(Line.substr(0, Colon));
        std::string_view Value = Colon == std::string_view::npos ? "" : Line.substr(Colon + 1);
        while (!Value.empty() && (Value.front() == ' ' || Value.front() == '\t'))
            Value.remove_prefix(1);
        while (!Value.empty() && (Value.back() == ' ' || Value.back() == '\t'))
            Value.remove_suffix(1);
        const std::string Field = Name + ":" + (Value.empty() ? "" : " " + std::string(Value));
        const std::string Key = Lower(Name);
        if (Key == "host" || Key == "accept" || Key == "user-agent" || Key == "content-type" ||
            Key == "content-length" || Key == "connection")
            Own.push_back(Field);
        else
            Others.push_back(Field);
    }
    std::sort(Own.begin(), Own.end());
    return RequestLine + "\n" + Joined(Own, "\n") + "\n--\n" + Joined(Others, "\n") + "\n\n" +
           std::string(Bytes.substr(HeadEnd + 4));
}

class CurlImportTest : public SocketServicesTest {
protected:
    // The next connection reads a head and BodyBytes more, then answers.
    void Answer(std::size_t BodyBytes) {
        Script S;
        S.ReadUntil("\r\n\r\n");
        if (BodyBytes > 0) S.ReadBytes(BodyBytes);
        S.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok").Close();
        Server.AddConnection(S);
    }

    // Sends R with the client as the window will: its URL, header lines,
    // body and proxy, and no User-Agent of its own. Returns what the server
    // received.
    std::string SendWithClient(const TCurlImport& R, const std::string& Folder) {
        const std::size_t First = Server.Connections();
        TmsHTTPClient Client;
        Client.SetTimeOut(10);
        Client.SetRequestHeaderLines(R.HeaderLines);
        if (!R.Proxy.empty()) Client.SetProxy(ShortString(R.Proxy));
        Client.SetURL(R.URL);
        std::string Body;
        if (R.BodyKind() == TCurlBodyKind::File) {
            Client.SetBodyStream(std::make_unique<TFileStream>(Folder + "/" + R.BodyFile()));
            Body = ombrel::test::ReadAll(Folder + "/" + R.BodyFile());
        } else if (R.HasBody) {
            Body = ReadCurlBody(R, Folder);
            Client.GetPostStream()->Write(Body);
        }
        Answer(Body.size());
        EXPECT_EQ(
            Client.Request(R.Method, R.HasBody ? TmsRequestBody::PostStream : TmsRequestBody::None),
            200);
        EXPECT_TRUE(Server.WaitForFinished(First, 10s));
        return Server.Received(First);
    }

    ScriptedServer Server;
    TempDir Dir;
};

struct WireCase {
    const char* Name;
    // ORIGIN stands for the scripted server as a URL names it, PROXY for
    // it as a proxy.
    std::string Command;
    // Written into the folder the command runs in first.
    std::vector<std::pair<std::string, std::string>> Files;
};

// The lines curl would send where the client sends others, switched off or
// given: see the file's head comment.
std::vector<std::string> Evened(const TCurlImport& R) {
    auto Has = [&](const std::string& Key) {
        return std::any_of(R.HeaderLines.begin(), R.HeaderLines.end(), [&](const std::string& L) {
            return Lower(L.substr(0, L.find(':'))) == Key;
        });
    };
    std::vector<std::string> Args = {"-s", "-o", "/dev/null", "--max-time", "20"};
    if (!Has("connection")) Args.insert(Args.end(), {"-H", "Connection: close"});
    if (!Has("user-agent")) Args.insert(Args.end(), {"-H", "User-Agent:"});
    if (!R.Proxy.empty() && !Has("proxy-connection"))
        Args.insert(Args.end(), {"-H", "Proxy-Connection:"});
    return Args;
}

TEST_F(CurlImportTest, TheClientSendsWhatCurlSendsForCommandsAsProgramsWriteThem) {
    const std::string UserAgent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36";
    const std::string Firefox =
        "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0";
    const std::string Cut = std::string("line one\r\nline\rtwo\nthree\0four\n", 29) +
                            std::string(300, 'x') + "\r" + std::string(300, 'y') + "\nend";
    const std::vector<WireCase> Cases = {
        {"Chrome, bash: a GET with its client hints",
         "curl 'http://ORIGIN/api/v2/search?q=ombrel&page=2' \\\n"
         "  -H 'accept: application/json, text/plain, */*' \\\n"
         "  -H 'accept-language: en-GB,en;q=0.9,de;q=0.8' \\\n"
         "  -H 'cache-control: no-cache' \\\n"
         "  -b 'sid=4f9a1c; theme=dark' \\\n"
         "  -H 'pragma: no-cache' \\\n"
         "  -H 'referer: http://ORIGIN/search' \\\n"
         "  -H 'sec-ch-ua: \"Not_A Brand\";v=\"8\", \"Chromium\";v=\"120\", \"Google "
         "Chrome\";v=\"120\"' \\\n"
         "  -H 'sec-ch-ua-mobile: ?0' \\\n"
         "  -H 'sec-ch-ua-platform: \"Linux\"' \\\n"
         "  -H 'sec-fetch-dest: empty' \\\n"
         "  -H 'sec-fetch-mode: cors' \\\n"
         "  -H 'sec-fetch-site: same-origin' \\\n"
         "  -H 'user-agent: " +
             UserAgent +
             "' \\\n"
             "  --compressed",
         {}},
        {"Chrome, bash: a JSON POST",
         "curl 'http://ORIGIN/graphql' \\\n"
         "  -H 'accept: */*' \\\n"
         "  -H 'content-type: application/json' \\\n"
         "  -H 'origin: http://ORIGIN' \\\n"
         "  --data-raw '{\"operationName\":\"Items\",\"variables\":{\"first\":10},\"query\":"
         "\"query Items($first: Int) { items(first: $first) { id name } }\"}' \\\n"
         "  --compressed",
         {}},
        {"Chrome, bash: a body in $'' with a quote, ! and a line break",
         "curl 'http://ORIGIN/notes' \\\n"
         "  -H 'content-type: application/json' \\\n"
         "  --data-raw $'{\"text\":\"it\\'s done\\u0021\\\\nnext\",\"emoji\":\"\\u00e9\"}' \\\n"
         "  --compressed",
         {}},
        {"Chrome, bash: a form with a cookie header line",
         "curl 'http://ORIGIN/login' \\\n"
         "  -H 'Content-Type: application/x-www-form-urlencoded' \\\n"
         "  -H 'Cookie: csrftoken=Zk1; lang=en' \\\n"
         "  -H 'Origin: http://ORIGIN' \\\n"
         "  --data-raw 'csrfmiddlewaretoken=Zk1&username=bob&password=p%40ss+word' \\\n"
         "  --compressed",
         {}},
        {"Chrome, bash: a DELETE",
         "curl 'http://ORIGIN/api/items/42' \\\n"
         "  -X 'DELETE' \\\n"
         "  -H 'authorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.sig' \\\n"
         "  --compressed",
         {}},
        {"Chrome, cmd: a GET",
         "curl ^\"http://ORIGIN/api/items?filter=^%^5Bactive^%^5D^&sort=-date^\" ^\n"
         "  -H ^\"accept: application/json^\" ^\n"
         "  -H ^\"accept-language: en-GB,en;q=0.9^\" ^\n"
         "  -b ^\"sid=4f9a1c; theme=dark^\" ^\n"
         "  -H ^\"sec-ch-ua: ^\\^\"Chromium^\\^\";v=^\\^\"120^\\^\"^\" ^\n"
         "  -H ^\"user-agent: " +
             UserAgent +
             "^\" ^\n"
             "  --compressed",
         {}},
        {"Chrome, cmd: a JSON POST with a line break and a percent",
         "curl ^\"http://ORIGIN/api/comments^\" ^\r\n"
         "  -H ^\"content-type: application/json^\" ^\r\n"
         "  --data-raw ^\"^{^\\^\"body^\\^\":^\\^\"100^%^25 sure^!^\\^\",^\\^\"lines^\\^\":^\\^\""
         "one^\n\ntwo^\\^\",^\\^\"path^\\^\":^\\^\"C:^\\^\\tmp^\\^\"^}^\" ^\r\n"
         "  --compressed",
         {}},
        {"Firefox, bash: a POST on one line",
         "curl 'http://ORIGIN/api/login' -X POST -H 'User-Agent: " + Firefox +
             "' -H 'Accept: */*' -H 'Accept-Language: en-US,en;q=0.5' -H 'Accept-Encoding: "
             "gzip, deflate, br' -H 'Content-Type: application/x-www-form-urlencoded' -H "
             "'Origin: http://ORIGIN' -H 'Connection: keep-alive' -H 'Referer: "
             "http://ORIGIN/login' -H 'Cookie: _ga=GA1.2.3; csrftoken=abc' -H 'Sec-Fetch-Dest: "
             "empty' -H 'Sec-Fetch-Mode: cors' -H 'Sec-Fetch-Site: same-origin' -H 'TE: "
             "trailers' --data-raw 'user=bob&password=hunter2'",
         {}},
        {"Firefox, bash: a GET over lines",
         "curl 'http://ORIGIN/static/app.js?v=3' \\\n"
         "  --compressed \\\n"
         "  -H 'User-Agent: " +
             Firefox +
             "' \\\n"
             "  -H 'Accept: */*' \\\n"
             "  -H 'Accept-Language: en-US,en;q=0.5' \\\n"
             "  -H 'Connection: keep-alive' \\\n"
             "  -H 'Sec-Fetch-Dest: script' \\\n"
             "  -H 'If-None-Match: \"5f3c-18a\"'",
         {}},
        {"Firefox, cmd: a PUT",
         "curl ^\"http://ORIGIN/api/profile^\" ^\n"
         "  -X PUT ^\n"
         "  -H ^\"User-Agent: " +
             Firefox +
             "^\" ^\n"
             "  -H ^\"Content-Type: application/json^\" ^\n"
             "  --data-raw ^\"^{^\\^\"name^\\^\":^\\^\"Bob ^& Alice^\\^\"^}^\"",
         {}},
        {"Postman: --location and --header",
         "curl --location 'http://ORIGIN/v1/orders' \\\n"
         "--header 'Content-Type: application/json' \\\n"
         "--header 'Authorization: Bearer eyJhbGciOi' \\\n"
         "--data '{\n"
         "    \"sku\": \"A-100\",\n"
         "    \"qty\": 2\n"
         "}'",
         {}},
        {"Insomnia: --request and --url",
         "curl --request POST \\\n"
         "  --url 'http://ORIGIN/v1/orders?dry_run=true' \\\n"
         "  --header 'Content-Type: application/json' \\\n"
         "  --data '{\"sku\":\"A-100\"}'",
         {}},
        {"Swagger UI: -X 'GET' and accept",
         "curl -X 'GET' \\\n"
         "  'http://ORIGIN/pets/findByStatus?status=available' \\\n"
         "  -H 'accept: application/json'",
         {}},
        {"API documentation: double quotes and -L",
         "curl -L \\\n"
         "  -H \"Accept: application/vnd.corvane+json\" \\\n"
         "  -H \"Authorization: Bearer <YOUR-TOKEN>\" \\\n"
         "  -H \"X-Corvane-Api-Version: 2024-01-01\" \\\n"
         "  http://ORIGIN/repos/OWNER/REPO/issues",
         {}},
        {"payment API documentation: -u with an empty password, -d fields",
         "curl http://ORIGIN/v1/charges \\\n"
         "  -u sk_test_4eC39HqLyjWDarjtT1zdp7dc: \\\n"
         "  -d amount=2000 \\\n"
         "  -d currency=usd \\\n"
         "  -d \"description=My First Test Charge (created for API docs)\"",
         {}},
        {"search engine documentation: -XPUT and -d attached",
         "curl -XPUT \"http://ORIGIN/library/_doc/1?pretty\" -H 'Content-Type: "
         "application/json' -d'{\"title\": \"Ombrel\", \"year\": 2024}'",
         {}},
        {"a script: -fsSL and a user agent",
         "curl -fsSL -A 'deploy-bot/2.1' http://ORIGIN/install.sh",
         {}},
        {"a script: -G with --data-urlencode",
         "curl -G http://ORIGIN/search --data-urlencode \"q=hello world & more\" "
         "--data-urlencode \"lang=en-GB\" -d page=2",
         {}},
        {"a script: HEAD with -I", "curl -I http://ORIGIN/index.html", {}},
        {"a script: -A, -e and two -b",
         "curl -A 'Mozilla/5.0' -e http://ORIGIN/ -b 'session=1; "
         "lang=de' -b 'seen=yes' http://ORIGIN/page",
         {}},
        {"a script: an upload with --data-binary @file",
         "curl -X PUT --data-binary @photo.jpg -H \"Content-Type: image/jpeg\" "
         "http://ORIGIN/upload/photo.jpg",
         {{"photo.jpg", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\r\n\x1a\n", 15)}}},
        {"a script: -d @file with CR LF lines, a NUL and long lines",
         "curl -H 'Content-Type: application/json' -d @payload.json http://ORIGIN/api",
         {{"payload.json", Cut}}},
        {"a script: -d text joined with -d @file",
         "curl -d a=1 -d @part.txt --data-binary @raw.bin http://ORIGIN/join",
         {{"part.txt", "b=2\r\n&c=3\n"}, {"raw.bin", "x\r\ny"}}},
        {"a script: --data-urlencode from files",
         "curl --data-urlencode msg@note.txt --data-urlencode @raw.txt http://ORIGIN/enc",
         {{"note.txt", std::string("caf\xc3\xa9 & tea\n\0end", 16)}, {"raw.txt", "a=b c"}}},
        {"a script: the body from a redirected input",
         "curl -d @- http://ORIGIN/in < form.txt",
         {{"form.txt", "name=bob\r\n&city=Bern\n"}}},
        {"a script: a here string", "curl --data-binary @- http://ORIGIN/here <<< 'key=value'", {}},
        {"combined short options and an empty header value",
         "curl -sSLk -XDELETE http://ORIGIN/items/42 -H 'X-Request-Id: 7f3c' -H 'X-Debug;'",
         {}},
        {"curl's lines removed and an empty body",
         "curl -H 'Accept:' -H 'Content-Type:' -d '' http://ORIGIN/empty",
         {}},
        {"dot segments removed", "curl 'http://ORIGIN/a/b/../c/./d?x=../y'", {}},
        {"dot segments kept", "curl --path-as-is 'http://ORIGIN/a/b/../c/./d'", {}},
        {"through a proxy",
         "curl -x http://PROXY -H 'X-Trace: 1' 'http://api.corvane.example:8080/status?full=1'",
         {}},
        {"through a proxy with a body",
         "curl --proxy PROXY -d 'q=1' http://api.corvane.example/",
         {}},
        {"double quotes with escapes, backslashes outside quotes",
         "curl -H X-Path:\\ a\\ b -H \"X-Json: {\\\"k\\\": \\\"O'Brien\\\", \\\"p\\\": "
         "\\\"C:\\\\\\\\tmp\\\"}\" --data-raw \"it's \\$5 \\`now\\`\" http://ORIGIN/q",
         {}},
        {"--compressed with an Accept-Encoding of the command's own",
         "curl --compressed -H 'Accept-Encoding: gzip' http://ORIGIN/gz",
         {}},
        {"-X GET with a body",
         "curl -X GET -H 'Content-Type: application/json' -d "
         "'{\"query\":{\"match_all\":{}}}' http://ORIGIN/_search",
         {}},
        {"the program's own copy with a NUL body",
         "printf 'A\\000B\\047; %%s \\134 \\303\\251' | curl --globoff --http1.1 --path-as-is -X "
         "PUT -H 'Content-Type: application/octet-stream' --data-binary @- "
         "'http://ORIGIN/nul'",
         {}},
        {"a pipe after curl", "curl -s http://ORIGIN/list | jq '.[0]'", {}},
    };
    for (const WireCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Origin = "127.0.0.1:" + std::to_string(Server.Port());
        const std::string Command =
            Replaced(Replaced(C.Command, "ORIGIN", Origin), "PROXY", Origin);
        for (const auto& [Name, Bytes] : C.Files)
            WriteAll(Dir.Path() + "/" + Name, Bytes);
        TCurlImport R;
        try {
            R = ParseCurlCommand(Command);
        } catch (const ECurlImportError& E) {
            ADD_FAILURE() << E.message();
            continue;
        }
        const std::string FromClient = SendWithClient(R, Dir.Path());

        const std::size_t Next = Server.Connections();
        Answer(FromClient.size() - FromClient.find("\r\n\r\n") - 4);
        const std::vector<std::string> Even = Evened(R);
        if (R.Form == TShellForm::Cmd) {
            std::vector<std::string> Argv = R.Words;
            Argv.insert(Argv.begin() + 1, Even.begin(), Even.end());
            RunProgram(Argv, R.Stdin, Dir.Path());
        } else {
            std::string Options;
            for (const std::string& A : Even)
                Options += ShellQuote(A) + " ";
            const std::size_t At = Command.find("curl ") + 5;
            RunShell(Command.substr(0, At) + Options + Command.substr(At), "bash", Dir.Path());
        }
        ASSERT_TRUE(Server.WaitForFinished(Next, 10s)) << Command;
        EXPECT_EQ(Comparable(FromClient), Comparable(Server.Received(Next))) << Command;
    }
    EXPECT_TRUE(Server.Errors().empty());
}

struct RoundTripCase {
    const char* Name;
    std::string Method;
    // Empty: directly to the scripted server; else the origin, as the URL
    // names it, behind the scripted server as the proxy.
    std::string Origin;
    std::string Target;
    std::vector<std::string> Lines;
    std::string Body;
    TmsRequestBody Kind;
    // The body goes from this file in the folder, holding Body.
    std::string File;
    bool Insecure;
    bool Follow;
};

// Sends C with the client, copies the curl command of what it sent, reads
// that command back and sends what it reads: the same bytes must go out,
// and the command copied from them must be the same command.
TEST_F(CurlImportTest, TheCopiedCommandReadsBackAsTheRequestItCopied) {
    using K = TmsRequestBody;
    const std::vector<RoundTripCase> Cases = {
        {"a GET with a query", "GET", "", "/a/b?x=1&y=%20z", {}, "", K::None, "", false, false},
        {"dot segments kept", "GET", "", "/a/../b/./c", {}, "", K::None, "", false, false},
        {"HEAD", "HEAD", "", "/head", {}, "", K::None, "", false, false},
        {"a form POST", "POST", "", "/form", {}, "q=ombrel&n=1", K::PostStream, "", false, false},
        {"shell syntax in the body",
         "POST",
         "",
         "/s",
         {"Content-Type: text/plain"},
         "it's $HOME `id` \"quoted\"\r\nline two\n@not-a-file\n'; touch x #",
         K::PostStream,
         "",
         false,
         false},
        {"a body starting with @",
         "POST",
         "",
         "/at",
         {},
         "@/etc/passwd",
         K::PostStream,
         "",
         false,
         false},
        {"CR, tab, 0x01 and DEL in the body",
         "PUT",
         "",
         "/ctl",
         {},
         "a\rb\tc\x01d\x7f'\r\n",
         K::PostStream,
         "",
         false,
         false},
        {"NUL in the body",
         "POST",
         "",
         "/nul",
         {},
         std::string("A\0B'; ", 6) + " # %s %% \\000 \\\\ \xc3\xa9",
         K::PostStream,
         "",
         false,
         false},
        {"NUL first, then a dash",
         "PATCH",
         "",
         "/dash",
         {},
         std::string("-X\0--", 5),
         K::PostStream,
         "",
         false,
         false},
        {"bytes that are no UTF-8",
         "POST",
         "",
         "/latin1",
         {},
         "caf\xe9 \xff\xfe $(id)",
         K::PostStream,
         "",
         false,
         false},
        {"quotes, tabs and 0x01 in header values",
         "GET",
         "",
         "/h",
         {"X-Tab: a\tb", "X-Ctl: \x01; id", "X-Quote: it's \"$(id)\"",
          "X-Empty:", "Accept: text/html", "User-Agent: me 'too'", "Host: other.corvane.example"},
         "",
         K::None,
         "",
         false,
         false},
        {"a method of shell characters", "X'|`&$~", "", "/m", {}, "", K::None, "", false, false},
        {"an empty PUT body", "PUT", "", "/empty", {}, "", K::Empty, "", false, false},
        {"a body from a file with a blank in its name",
         "PUT",
         "",
         "/up",
         {"Content-Type: image/png"},
         std::string("\x89PNG\r\n\x1a\n\0", 9),
         K::PostStream,
         "my image.png",
         false,
         false},
        {"unverified and following redirects", "GET", "", "/r", {}, "", K::None, "", true, true},
        {"a GET through a proxy",
         "GET",
         "origin.corvane.example:8080",
         "http://origin.corvane.example:8080/p?q=1",
         {},
         "",
         K::None,
         "",
         false,
         false},
        {"a POST through a proxy",
         "POST",
         "origin.corvane.example",
         "http://origin.corvane.example/post",
         {"X-Via: 1"},
         "a=1&b=2",
         K::PostStream,
         "",
         false,
         false},
    };
    for (const RoundTripCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Address = "127.0.0.1:" + std::to_string(Server.Port());
        const std::size_t First = Server.Connections();
        TmsHTTPClient Client;
        Client.SetUserAgent("Corvane Ombrel/1.00.win32");
        Client.SetTimeOut(10);
        Client.SetRequestHeaderLines(C.Lines);
        if (!C.Origin.empty()) {
            Client.SetProxy(ShortString(Address));
            Client.SetURL(C.Target);
        } else {
            Client.SetURL("http://" + Address + C.Target);
        }
        const std::string File = Dir.Path() + "/" + C.File;
        if (C.File.empty()) {
            Client.GetPostStream()->Write(C.Body);
        } else {
            WriteAll(File, C.Body);
            Client.SetBodyStream(std::make_unique<TFileStream>(File));
        }
        Answer(C.Body.size());
        ASSERT_EQ(Client.Request(C.Method, C.Kind), 200);
        ASSERT_TRUE(Server.WaitForFinished(First, 10s));
        const std::string Sent = Server.Received(First);

        auto Copy = [&](const std::string& Bytes) {
            CurlRequest R;
            const std::size_t HeadEnd = Bytes.find("\r\n\r\n") + 4;
            R.Head = std::string_view(Bytes).substr(0, HeadEnd);
            R.Body = std::string_view(Bytes).substr(HeadEnd);
            if (!C.File.empty()) R.BodyFile = File;
            R.Server = C.Origin.empty() ? Address : C.Origin;
            if (!C.Origin.empty()) R.Proxy = Address;
            R.Insecure = C.Insecure;
            R.FollowRedirects = C.Follow;
            return CurlCommand(R);
        };
        const std::string Command = Copy(Sent);
        TCurlImport R;
        try {
            R = ParseCurlCommand(Command);
        } catch (const ECurlImportError& E) {
            ADD_FAILURE() << E.message() << "\n" << Command;
            continue;
        }
        EXPECT_EQ(R.Insecure, C.Insecure);
        EXPECT_EQ(R.FollowRedirects, C.Follow);
        EXPECT_EQ(R.MaxRedirects, C.Follow ? 10 : -1);
        EXPECT_EQ(R.Proxy, C.Origin.empty() ? "" : Address);
        EXPECT_EQ(R.BodyFile(), C.File.empty() ? "" : File);
        EXPECT_TRUE(R.Warnings.empty()) << Joined(R.Warnings, "\n");
        EXPECT_TRUE(R.Unexpanded.empty()) << Joined(R.Unexpanded, "\n");

        const std::size_t Again = Server.Connections();
        TmsHTTPClient Second;
        Second.SetUserAgent("Corvane Ombrel/1.00.win32");
        Second.SetTimeOut(10);
        Second.SetRequestHeaderLines(R.HeaderLines);
        if (!R.Proxy.empty()) Second.SetProxy(ShortString(R.Proxy));
        Second.SetURL(R.URL);
        if (R.BodyKind() == TCurlBodyKind::File)
            Second.SetBodyStream(std::make_unique<TFileStream>(R.BodyFile()));
        else
            Second.GetPostStream()->Write(R.BodyText());
        Answer(C.Body.size());
        ASSERT_EQ(Second.Request(R.Method, R.HasBody ? K::PostStream : K::None), 200);
        ASSERT_TRUE(Server.WaitForFinished(Again, 10s));
        EXPECT_EQ(Server.Received(Again), Sent) << Command;
        EXPECT_EQ(Copy(Server.Received(Again)), Command);
    }
    EXPECT_TRUE(Server.Errors().empty());
}

TEST(CurlImport, TheCopiedRequestTargetIsReadBack) {
    CurlRequest R;
    R.Head = "GET HTTP://origin.corvane.example:80/p? HTTP/1.1\r\nHost: "
             "origin.corvane.example:80\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    R.Server = "origin.corvane.example:80";
    R.Proxy = "proxy.corvane.example:3128";
    const TCurlImport Read = ParseCurlCommand(CurlCommand(R));
    EXPECT_EQ(Read.RequestTarget, "HTTP://origin.corvane.example:80/p?");
    EXPECT_EQ(Read.Proxy, "proxy.corvane.example:3128");
    EXPECT_EQ(Read.Method, "GET");
}

} // namespace
