/*
 * Runs real servers (nginx, tinyproxy, Squid) as child processes for tests, each with a generated
 * configuration in a temporary folder. The constructors share one pattern: pick a port, write the
 * configuration, start the program, then poll it until it gives an answer that only the expected
 * peer would give. If the output shows that the port was taken, the round is repeated with a new
 * one; other failures throw with the program's own messages. PeerProcess owns the child from fork
 * to the final waitpid, and the destructors stop it through that class. Request logs are read from
 * files that nginx writes, so their readers wait for complete lines.
 */
#include "tests/support/Peers.h"

#include "tests/support/ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

// Passed on to execve, so a peer sees the environment as it is when it starts, with what a test
// has set by then.
extern char** environ;

namespace ombrel::test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const NginxProgram = "/usr/sbin/nginx";
const char* const TinyproxyProgram = "/usr/bin/tinyproxy";
const char* const SquidProgram = "/usr/sbin/squid";
// A port that was free when chosen can be taken before the server binds it. Each attempt chooses
// anew, and the time limit below applies to one attempt, not to all five.
constexpr int StartAttempts = 5;
constexpr auto StartLimit = std::chrono::seconds(10);

std::string ErrnoText(int Error) {
    return std::string(std::strerror(Error));
}

// A file that is not there yet reads as empty, which lets the log readers poll for a file before
// nginx has created it.
std::string ReadWholeFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    if (!In) return {};
    std::ostringstream Out;
    Out << In.rdbuf();
    return Out.str();
}

void WriteWholeFile(const std::string& Path, const std::string& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    // Closing before the check matters: the last bytes leave the buffer only here, so a full disk
    // would go unnoticed if the stream were tested earlier.
    Out.close();
    if (!Out) throw std::runtime_error("cannot write " + Path);
}

// 24 hexadecimal digits, 96 random bits. With nothing but these characters the token can stand in
// a configuration string or a host name without quoting.
std::string RandomToken() {
    std::random_device Source;
    std::uniform_int_distribution<int> Digit(0, 15);
    std::string Token;
    for (int I = 0; I < 24; ++I)
        Token += "0123456789abcdef"[Digit(Source)];
    return Token;
}

void RequireProgram(const char* Program, const char* Package) {
    if (access(Program, X_OK) != 0)
        throw std::runtime_error(std::string(Program) + " is not installed (package " + Package +
                                 ", see scripts/install-deps)");
}

// One request/response exchange with a bound on every wait. Returns false
// with Why set when the connection or a wait fails.
bool TryExchange(uint16_t Port, const std::string& Request, std::chrono::milliseconds Limit,
                 std::string& Answer, std::string& Why) {
    Answer.clear();
    // Non-blocking, so that connect, send and recv return at once and all waiting happens in poll,
    // where it can be bounded.
    int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (Fd < 0) {
        Why = "socket failed: " + ErrnoText(errno);
        return false;
    }
    // Closes the socket on each of the many returns below.
    struct Closer {
        int Fd;
        ~Closer() { close(Fd); }
    } Guard{Fd};
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(Port);
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Limit bounds one wait, not the whole exchange: a peer that sends a byte now and then can
    // keep it going for longer. Why is set here, so callers just return false.
    auto WaitFor = [&](short Events) {
        pollfd Pf{Fd, Events, 0};
        int N = poll(&Pf, 1, static_cast<int>(Limit.count()));
        if (N == 0)
            Why = "no answer within " + std::to_string(Limit.count()) + " ms";
        else if (N < 0)
            Why = "poll failed: " + ErrnoText(errno);
        return N > 0;
    };
    if (connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
        if (errno != EINPROGRESS) {
            Why = "connect failed: " + ErrnoText(errno);
            return false;
        }
        if (!WaitFor(POLLOUT)) return false;
        int Error = 0;
        socklen_t Len = sizeof Error;
        // poll also reports a socket as writable when its connection was refused. Only SO_ERROR
        // tells the two apart, and reading it gives the error that connect itself could not return
        // yet.
        getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Error, &Len);
        if (Error != 0) {
            Why = "connect failed: " + ErrnoText(Error);
            return false;
        }
    }
    // send may take only part of the request, so the loop goes on from Sent until nothing is left.
    // MSG_NOSIGNAL turns a closed connection into an error here instead of a SIGPIPE that would
    // end the test program.
    for (std::size_t Sent = 0; Sent < Request.size();) {
        ssize_t N = send(Fd, Request.data() + Sent, Request.size() - Sent, MSG_NOSIGNAL);
        if (N > 0) {
            Sent += static_cast<std::size_t>(N);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (!WaitFor(POLLOUT)) return false;
        } else {
            Why = "send failed: " + ErrnoText(errno);
            return false;
        }
    }
    char Buffer[16384];
    // The answer ends where the peer closes the connection; no length is parsed. A request
    // therefore has to make the server close, as HTTP/1.0 does by default. On a connection kept
    // open the last wait runs out and the result is false, with the bytes received so far left in
    // Answer.
    for (;;) {
        ssize_t N = recv(Fd, Buffer, sizeof Buffer, 0);
        if (N > 0) {
            Answer.append(Buffer, static_cast<std::size_t>(N));
        } else if (N == 0) {
            return true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (!WaitFor(POLLIN)) return false;
        } else {
            Why = "recv failed: " + ErrnoText(errno);
            return false;
        }
    }
}

// Polls until Ready says the peer answers as ours, or the process ends, or
// the start limit passes.
template <class F> bool WaitUntilAnswering(PeerProcess& Process, F Ready) {
    auto Limit = Clock::now() + StartLimit;
    while (Clock::now() < Limit) {
        // Asked before Ready, so that a child which has already ended, for example because its
        // port was taken, is not mistaken for running when something else answers there. The limit
        // is checked between rounds only, so a slow Ready can carry the wait past it.
        if (!Process.Running()) return false;
        if (Ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Starts nginx in folder D with Config and waits until its ReadyPort answers
// with Token. When it does not, the process is stopped and Output holds what
// it printed and logged.
bool StartNginx(PeerProcess& Process, const std::string& D, const std::string& Config,
                uint16_t ReadyPort, const std::string& Token, std::string& Output) {
    WriteWholeFile(D + "/nginx.conf", Config);
    // nginx appends to its error log. A line about a used address left from the attempt before
    // would make the caller take a different failure for another port clash.
    fs::remove(D + "/error.log");
    Process.Start({NginxProgram, "-p", D + "/", "-c", D + "/nginx.conf", "-e", D + "/error.log"},
                  D + "/nginx.out");
    // The token was made for this server object, so another web server that happens to hold the
    // port cannot pass for it, whatever status it answers with.
    const bool Up = WaitUntilAnswering(Process, [&] {
        std::string Answer, Why;
        return TryExchange(ReadyPort, "GET /__ombrel_ready HTTP/1.0\r\n\r\n",
                           std::chrono::seconds(2), Answer, Why) &&
               Answer.find(Token) != std::string::npos;
    });
    if (Up) return true;
    // Stopped before the files are read, so nothing is added to them afterwards and Process can be
    // started again.
    Process.Stop(SIGKILL, 0);
    Output = ReadWholeFile(D + "/nginx.out") + ReadWholeFile(D + "/error.log");
    return false;
}

// nginx's escape=json log values: \" \\ \n \r \t \b \f and \u00XX for the
// other control bytes; every other byte stands for itself.
std::string UnescapeJsonLogValue(const std::string& Line) {
    // Anything but the known escapes throws, so a damaged or unexpected log line fails the test
    // instead of giving it wrong bytes to compare.
    std::string Out;
    for (std::size_t I = 0; I < Line.size(); ++I) {
        char C = Line[I];
        if (C != '\\') {
            Out += C;
            continue;
        }
        // Steps onto the character after the backslash; a line that has none there was cut.
        if (++I >= Line.size()) throw std::runtime_error("echo log: a line ends in a backslash");
        switch (Line[I]) {
        case '"':
            Out += '"';
            break;
        case '\\':
            Out += '\\';
            break;
        case '/':
            Out += '/';
            break;
        case 'n':
            Out += '\n';
            break;
        case 'r':
            Out += '\r';
            break;
        case 't':
            Out += '\t';
            break;
        case 'b':
            Out += '\b';
            break;
        case 'f':
            Out += '\f';
            break;
        case 'u': {
            if (I + 4 >= Line.size()) throw std::runtime_error("echo log: a cut \\u escape");
            unsigned Value = 0;
            for (int K = 1; K <= 4; ++K) {
                char H = Line[I + static_cast<std::size_t>(K)];
                unsigned Digit;
                if (H >= '0' && H <= '9')
                    Digit = static_cast<unsigned>(H - '0');
                else if (H >= 'a' && H <= 'f')
                    Digit = static_cast<unsigned>(H - 'a' + 10);
                else if (H >= 'A' && H <= 'F')
                    Digit = static_cast<unsigned>(H - 'A' + 10);
                else
                    throw std::runtime_error("echo log: a bad \\u escape");
                // Builds the number digit by digit: for 001f it goes 0, 0, 1, then 1 * 16 + 15 =
                // 31, which is appended as the single byte 1F.
                Value = Value * 16 + Digit;
            }
            // One escape stands for one byte, so a larger value could not be stored without losing
            // bits.
            if (Value > 0xff) throw std::runtime_error("echo log: a \\u escape above 00ff");
            Out += static_cast<char>(Value);
            I += 4;
            break;
        }
        default:
            throw std::runtime_error("echo log: an unknown escape");
        }
    }
    return Out;
}

// Changes every occurrence. The search goes on behind the inserted text, so a By that contains
// Mark is not replaced again and the loop ends. Mark must not be empty, as an empty one is found
// at every position.
void Replace(std::string& Text, const std::string& Mark, const std::string& By) {
    for (std::size_t At = Text.find(Mark); At != std::string::npos;
         At = Text.find(Mark, At + By.size()))
        Text.replace(At, Mark.size(), By);
}

// Paths are relative: nginx resolves them against its prefix (-p), so the
// folder's name never has to be quoted into the file. The request body must
// stay in memory for $request_body, and /echo proxies because nginx reads a
// body only for a handler that needs it (return alone would discard it).
const char* const NginxConfig = R"(daemon off;
master_process off;
pid nginx.pid;
lock_file nginx.lock;
error_log error.log warn;
events { worker_connections 256; }
http {
    access_log off;
    client_body_temp_path client_body_temp;
    proxy_temp_path proxy_temp;
    fastcgi_temp_path fastcgi_temp;
    uwsgi_temp_path uwsgi_temp;
    scgi_temp_path scgi_temp;
    types {
        text/html html htm;
        text/plain txt;
        text/css css;
        application/javascript js;
        application/json json;
        image/png png;
        image/jpeg jpg jpeg;
        image/gif gif;
    }
    default_type application/octet-stream;
    log_format ombrel_echo escape=json '$request_body';
    server {
        listen 127.0.0.1:@PORT@;
        server_name localhost;
        root www;
        client_max_body_size 16m;
        client_body_buffer_size 16m;
        client_body_in_single_buffer on;
        location = /echo {
            access_log echo.log ombrel_echo;
            proxy_pass http://127.0.0.1:@PORT@/__ok;
        }
        location = /__ok {
            default_type text/plain;
            return 200 "received\n";
        }
        location = /__ombrel_ready {
            default_type text/plain;
            return 200 "@TOKEN@";
        }
    }
}
)";

// No upstream: every request goes straight to its origin server.
const char* const TinyproxyConfig = R"(Port @PORT@
Listen 127.0.0.1
Timeout 30
Allow 127.0.0.1
MaxClients 16
LogFile "@DIR@/tinyproxy.log"
LogLevel Info
PidFile "@DIR@/tinyproxy.pid"
StatHost "@STATHOST@"
)";

} // namespace

// ---------------------------------------------------------------- TempDir

TempDir::TempDir() {
    // The error_code form does not throw when the configured temporary folder is unusable; /tmp is
    // taken instead.
    std::error_code Ec;
    fs::path Base = fs::temp_directory_path(Ec);
    if (Ec) Base = "/tmp";
    std::string Template = (Base / "ombrel-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X in place, so it needs the string's own buffer.
    // The folder it makes has mode 0700, which is why servers with workers under another user
    // widen it later.
    if (!mkdtemp(Template.data()))
        throw std::runtime_error("cannot create a folder under " + Base.string() + ": " +
                                 ErrnoText(errno));
    DirPath = Template;
}

TempDir::~TempDir() {
    std::error_code Ec;
    // With an error code the removal cannot throw out of the destructor; what cannot be deleted
    // stays behind.
    fs::remove_all(DirPath, Ec);
}

const std::string& TempDir::Path() const {
    return DirPath;
}

// ---------------------------------------------------------------- PeerProcess

PeerProcess::~PeerProcess() {
    // A last resort for a child that its owner has not stopped, for example when a server's
    // constructor throws. It leaves neither a running peer nor a zombie.
    Stop(SIGKILL, 0);
}

void PeerProcess::Start(const std::vector<std::string>& Args, const std::string& OutputFile) {
    // One child at a time: a second would overwrite Pid, and the first could no longer be stopped
    // or reaped. After Stop, or once Running has seen the end, the same object can start again.
    if (Pid > 0) throw std::logic_error("the peer process is running already");
    // Everything the child needs is made before fork: between fork and exec
    // only async-signal-safe calls are allowed in a threaded process.
    std::vector<char*> Argv;
    // The pointers refer to the strings in Args, which stay valid until fork has given the child
    // its own copy of the memory. The cast is there for execve's signature.
    for (const std::string& A : Args)
        Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    // O_TRUNC gives each start an empty output file, so a retry does not read the messages of the
    // attempt before. O_CLOEXEC keeps the descriptor out of programs that other threads may start
    // meanwhile.
    int Out = open(OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Out < 0) throw std::runtime_error("cannot create " + OutputFile + ": " + ErrnoText(errno));
    int In = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (In < 0) {
        close(Out);
        throw std::runtime_error("cannot open /dev/null: " + ErrnoText(errno));
    }
    pid_t Parent = getpid();
    sigset_t All;
    sigfillset(&All);
    pid_t Child = fork();
    if (Child == 0) {
        // A test that dies (a crash, a time-out kill) takes its peer with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork and prctl, in which case no signal would ever
        // come. A changed parent id shows this, and the child ends itself. The kernel ties the
        // signal to the thread that forked, so a peer started from a short-lived thread ends with
        // that thread.
        if (getppid() != Parent) _exit(127);
        dup2(In, 0);
        dup2(Out, 1);
        dup2(Out, 2);
        // Must come after the dup2 calls, since In and Out are closed here as well. It keeps the
        // test's sockets and pipes out of the peer, where an inherited copy would hold a
        // connection open after the test has closed its own.
        close_range(3, ~0U, 0);
        // Ignored signals stay ignored across exec, and so does the signal mask. Without these
        // resets a test program that ignores SIGPIPE or blocks SIGTERM would hand that on, and the
        // peer might not react to Stop.
        for (int S = 1; S < NSIG; ++S)
            signal(S, SIG_DFL);
        sigset_t None;
        sigemptyset(&None);
        sigprocmask(SIG_SETMASK, &None, nullptr);
        execve(Argv[0], Argv.data(), environ);
        // Reached only if execve failed; the parent later sees an exit with status 127. _exit
        // skips the exit handlers and stream buffers copied from the parent, which would otherwise
        // run or be written twice.
        _exit(127);
    }
    // Saved first, because the two close calls may change errno.
    int ForkError = errno;
    close(Out);
    close(In);
    if (Child < 0) throw std::runtime_error("fork failed: " + ErrnoText(ForkError));
    Pid = Child;
    Ended = false;
}

// More than a query: when the child has ended, this call reaps it and keeps its status for
// EndText. Pid is then reset, because the system may give the number to another process, which a
// later kill would hit.
bool PeerProcess::Running() {
    if (Pid <= 0) return false;
    int S = 0;
    pid_t R = waitpid(Pid, &S, WNOHANG);
    if (R == 0) return true;
    if (R == Pid) {
        Status = S;
        Ended = true;
    }
    Pid = -1;
    return false;
}

// Returns only when the child is gone. Signal is the polite request; after GraceMs SIGKILL
// follows, and the blocking waitpid collects the child. Stop(SIGKILL, 0) is thus an immediate kill
// and wait. Calling it without a running child does nothing, so repeated stops are harmless.
void PeerProcess::Stop(int Signal, int GraceMs) {
    if (!Running()) return;
    kill(Pid, Signal);
    auto Limit = Clock::now() + std::chrono::milliseconds(GraceMs);
    while (Running()) {
        if (Clock::now() >= Limit) {
            kill(Pid, SIGKILL);
            int S = 0;
            if (waitpid(Pid, &S, 0) == Pid) {
                Status = S;
                Ended = true;
            }
            Pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Describes how the last child ended, from the status that Running or Stop collected. Start clears
// Ended, so an older child's status is not reported for a new one.
std::string PeerProcess::EndText() const {
    if (!Ended) return "still running";
    if (WIFEXITED(Status)) return "exited with status " + std::to_string(WEXITSTATUS(Status));
    if (WIFSIGNALED(Status)) return "killed by signal " + std::to_string(WTERMSIG(Status));
    return "ended";
}

// ---------------------------------------------------------------- exchange

std::string LoopbackExchange(uint16_t Port, const std::string& Request) {
    // Each single wait is limited to 10 seconds. Since the answer is read until the server closes,
    // Request should ask for that, as an HTTP/1.0 request without keep-alive does.
    std::string Answer, Why;
    if (!TryExchange(Port, Request, std::chrono::seconds(10), Answer, Why))
        throw std::runtime_error("127.0.0.1:" + std::to_string(Port) + ": " + Why);
    return Answer;
}

// ---------------------------------------------------------------- nginx

NginxServer::NginxServer() : Token(RandomToken()) {
    RequireProgram(NginxProgram, "nginx-light");
    const std::string& D = Dir.Path();
    // A worker running as nobody could not enter a 0700 folder.
    chmod(D.c_str(), 0755);
    fs::create_directory(Root());
    chmod(Root().c_str(), 0755);
    std::string Output;
    for (int Attempt = 1; Attempt <= StartAttempts; ++Attempt) {
        ListenPort = ClosedLoopbackPort();
        // A fresh copy of the template for each attempt, because the marks are replaced in place
        // and the port changes. The port mark occurs twice, in listen and in the address /echo
        // proxies to, and both have to name the same server.
        std::string Config = NginxConfig;
        Replace(Config, "@PORT@", std::to_string(ListenPort));
        Replace(Config, "@TOKEN@", Token);
        if (StartNginx(Process, D, Config, ListenPort, Token, Output)) return;
        // Only a taken port is worth another try; a broken configuration would fail the same way
        // five times.
        if (Output.find("Address already in use") == std::string::npos) break;
    }
    throw std::runtime_error("nginx did not start on 127.0.0.1:" + std::to_string(ListenPort) +
                             " (" + Process.EndText() + "): " + Output);
}

NginxServer::~NginxServer() {
    // SIGTERM first, and SIGKILL if nginx is still there after 5 seconds.
    Process.Stop(SIGTERM, 5000);
}

uint16_t NginxServer::Port() const {
    return ListenPort;
}

std::string NginxServer::Root() const {
    return Dir.Path() + "/www";
}

void NginxServer::WriteFile(const std::string& Name, const std::string& Bytes) {
    // A zero byte would end the path early in the system call and so name another file than the
    // one given.
    if (Name.empty() || Name.front() == '/' || Name.find('\0') != std::string::npos)
        throw std::invalid_argument("not a file name under the document root: " + Name);
    // Checked part by part, so that names such as css/site.css are accepted while css/../../x is
    // not. A trailing slash yields an empty last part and is refused as well.
    for (const fs::path& Part : fs::path(Name))
        if (Part.empty() || Part == "." || Part == "..")
            throw std::invalid_argument("not a file name under the document root: " + Name);
    fs::path Target = fs::path(Root()) / Name;
    fs::create_directories(Target.parent_path());
    WriteWholeFile(Target.string(), Bytes);
}

std::vector<std::string> NginxServer::PostedBodyList(std::size_t AtLeast) const {
    // nginx writes a request's log line once the request is finished, which
    // can be after its client has read the last byte of the answer (the
    // echo location waits for its upstream to close). A request to nginx
    // itself makes sure it still answers; then the log is read until it
    // holds AtLeast lines or the limit passes.
    std::string Answer = LoopbackExchange(ListenPort, "GET /__ombrel_ready HTTP/1.0\r\n\r\n");
    if (Answer.find(Token) == std::string::npos)
        throw std::runtime_error("nginx on 127.0.0.1:" + std::to_string(ListenPort) +
                                 " no longer answers");
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> Bodies;
    for (;;) {
        const std::string Log = ReadWholeFile(Dir.Path() + "/echo.log");
        // Every round reads the whole file again, so the result of the round before has to go or
        // bodies would appear twice.
        Bodies.clear();
        std::size_t Start = 0;
        // A line still being written is not counted yet.
        for (std::size_t End; (End = Log.find('\n', Start)) != std::string::npos; Start = End + 1)
            Bodies.push_back(UnescapeJsonLogValue(Log.substr(Start, End - Start)));
        // After 10 seconds the list is returned even if it is shorter than AtLeast. A missing
        // request therefore shows in the caller's comparison of the list and not as an exception
        // here.
        if (Bodies.size() >= AtLeast || std::chrono::steady_clock::now() >= Deadline) return Bodies;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string NginxServer::PostedBodies() const {
    // Bodies are joined in log order with nothing between them, so the borders between requests
    // are lost; PostedBodyList keeps them.
    std::string All;
    for (const std::string& Body : PostedBodyList())
        All += Body;
    return All;
}

// ---------------------------------------------------------------- tinyproxy

TinyproxyServer::TinyproxyServer() {
    RequireProgram(TinyproxyProgram, "tinyproxy");
    const std::string& D = Dir.Path();
    // tinyproxy's quoted strings end at the next quote.
    for (char C : D)
        if (C == '"' || static_cast<unsigned char>(C) < 0x20)
            throw std::runtime_error("the temporary folder's name cannot go into tinyproxy's "
                                     "configuration: " +
                                     D);
    // Requests to this host name are answered by tinyproxy itself, which
    // tells our proxy from anything else that might hold the port.
    const std::string StatHost = "ombrel-" + RandomToken() + ".invalid";
    std::string Privileges;
    // Started as root, tinyproxy switches to the User it is given; naming
    // root keeps it able to write its log and pid file in our 0700 folder.
    if (geteuid() == 0) Privileges = "User root\nGroup root\n";
    std::string Output;
    for (int Attempt = 1; Attempt <= StartAttempts; ++Attempt) {
        ListenPort = ClosedLoopbackPort();
        std::string Config = TinyproxyConfig;
        Replace(Config, "@PORT@", std::to_string(ListenPort));
        Replace(Config, "@DIR@", D);
        Replace(Config, "@STATHOST@", StatHost);
        // Privileges is empty unless the test runs as root, and then adds the User and Group lines
        // at the end.
        WriteWholeFile(D + "/tinyproxy.conf", Config + Privileges);
        // As with nginx, an old log would carry the message of an earlier port clash into this
        // attempt's Output.
        fs::remove(D + "/tinyproxy.log");
        Process.Start({TinyproxyProgram, "-d", "-c", D + "/tinyproxy.conf"}, D + "/tinyproxy.out");
        bool Up = WaitUntilAnswering(Process, [&] {
            std::string Answer, Why;
            // A full URL in the request line is how a client addresses a proxy. The name ends in
            // .invalid, a domain reserved never to resolve, so another proxy on this port would
            // fail to find it and not answer 200.
            return TryExchange(ListenPort, "GET http://" + StatHost + "/ HTTP/1.0\r\n\r\n",
                               std::chrono::seconds(2), Answer, Why) &&
                   Answer.rfind("HTTP/1.0 200", 0) == 0;
        });
        if (Up) return;
        Process.Stop(SIGKILL, 0);
        Output = ReadWholeFile(D + "/tinyproxy.out") + ReadWholeFile(D + "/tinyproxy.log");
        // This is tinyproxy's message for a port it could not listen on; it alone leads to another
        // attempt.
        if (Output.find("Could not create listening sockets") == std::string::npos) break;
    }
    throw std::runtime_error("tinyproxy did not start on 127.0.0.1:" + std::to_string(ListenPort) +
                             " (" + Process.EndText() + "): " + Output);
}

TinyproxyServer::~TinyproxyServer() {
    Process.Stop(SIGTERM, 3000);
}

uint16_t TinyproxyServer::Port() const {
    return ListenPort;
}

// ---------------------------------------------------------------- nginx with TLS

TlsNginxServer::TlsNginxServer(const std::vector<TlsSite>& Sites) {
    RequireProgram(NginxProgram, "nginx-light");
    const std::string& D = Dir.Path();
    chmod(D.c_str(), 0755);
    fs::create_directory(D + "/www");
    chmod((D + "/www").c_str(), 0755);
    const std::string Token = RandomToken();
    std::string Output;
    uint16_t ReadyPort = 0;
    for (int Attempt = 1; Attempt <= StartAttempts; ++Attempt) {
        // An attempt that failed has already entered its ports, and Port would find those first.
        Ports.clear();
        // Every server of the config on a port of its own: two port-0 binds
        // in a row may be given the same port, and nginx would then serve
        // both sites on it with the first one's certificate.
        std::set<uint16_t> Taken;
        // insert reports in second whether the value was new, so a repeated port is dropped and
        // another is asked for. Taken belongs to one attempt, so the next one starts with an empty
        // set.
        const auto DistinctPort = [&Taken] {
            for (;;) {
                const uint16_t P = ClosedLoopbackPort();
                if (Taken.insert(P).second) return P;
            }
        };
        // A server without TLS on its own port answers the readiness probe, so the start check
        // needs no TLS client. It also provides the /__ok target that sites can proxy to.
        ReadyPort = DistinctPort();
        std::string Servers =
            "    server {\n        listen 127.0.0.1:" + std::to_string(ReadyPort) +
            ";\n        location = /__ombrel_ready { return 200 \"" + Token + "\"; }\n" +
            "        location = /__ok { default_type text/plain; return 200 \"received\\n\"; }\n"
            "    }\n";
        for (std::size_t I = 0; I < Sites.size(); ++I) {
            const TlsSite& Site = Sites[I];
            const uint16_t P = DistinctPort();
            // The entry's position in Ports equals the site's index and so the number in its file
            // names. RequestLog relies on this to find siteN.log, so both must be filled in the
            // same order.
            Ports.emplace_back(Site.Name, P);
            // Files are numbered, not named after the site, so a site name needs no quoting in the
            // configuration and two equal names do not share a file.
            const std::string Base = "site" + std::to_string(I);
            WriteWholeFile(D + "/" + Base + ".crt", Site.CertificatePem);
            WriteWholeFile(D + "/" + Base + ".key", Site.KeyPem);
            std::string Directives = Site.Directives;
            // A site can write proxy_pass @OK@; in its directives to have nginx read the request
            // body, which it must do before $request_body can be logged. The mark is replaced only
            // now because the port changes with each attempt.
            Replace(Directives, "@OK@", "http://127.0.0.1:" + std::to_string(ReadyPort) + "/__ok");
            // nginx 1.22 takes HTTP/2 as a parameter of listen.
            Servers += "    server {\n        listen 127.0.0.1:" + std::to_string(P) +
                       (Site.Http2 ? " ssl http2" : " ssl") + ";\n        ssl_certificate " + Base +
                       ".crt;\n        ssl_certificate_key " + Base + ".key;\n        access_log " +
                       Base + ".log ombrel_requests;\n" +
                       "        client_max_body_size 64m;\n        client_body_buffer_size 16m;\n" +
                       "        client_body_in_single_buffer on;\n        " + Directives +
                       "\n        root www;\n        location = /hello { default_type "
                       "text/plain; return 200 \"hello over TLS\\n\"; }\n    }\n";
        }
        // The body is the last field of the log format, so a | inside it does not shift the fields
        // before it. Certificates, logs and temporary folders are given as relative paths, which
        // nginx resolves against the folder passed with -p.
        const std::string Config = "daemon off;\nmaster_process off;\npid nginx.pid;\n"
                                   "lock_file nginx.lock;\nerror_log error.log warn;\n"
                                   "events { worker_connections 256; }\nhttp {\n"
                                   "    access_log off;\n    default_type "
                                   "application/octet-stream;\n"
                                   "    log_format ombrel_requests escape=json "
                                   "'$request|$server_protocol|$http2|$http_host|"
                                   "$http_content_length|$http_x_ombrel|$http_connection|"
                                   "$request_body';\n"
                                   "    client_body_temp_path client_body_temp;\n"
                                   "    proxy_temp_path proxy_temp;\n"
                                   "    fastcgi_temp_path fastcgi_temp;\n"
                                   "    uwsgi_temp_path uwsgi_temp;\n"
                                   "    scgi_temp_path scgi_temp;\n" +
                                   Servers + "}\n";
        if (StartNginx(Process, D, Config, ReadyPort, Token, Output)) return;
        if (Output.find("Address already in use") == std::string::npos) break;
    }
    throw std::runtime_error("nginx with TLS did not start (" + Process.EndText() + "): " + Output);
}

TlsNginxServer::~TlsNginxServer() {
    Process.Stop(SIGTERM, 5000);
}

uint16_t TlsNginxServer::Port(const std::string& Name) const {
    // The first entry wins if two sites have the same name.
    for (const auto& [SiteName, P] : Ports)
        if (SiteName == Name) return P;
    throw std::invalid_argument("no TLS site named " + Name);
}

std::vector<std::string> TlsNginxServer::RequestLog(const std::string& Name,
                                                    std::size_t AtLeast) const {
    // Throws for an unknown name, which also guarantees that the loop below finds its entry and
    // stays inside Ports. No two sites share a port, so the port leads back to exactly one index.
    const uint16_t SitePort = Port(Name);
    std::size_t Index = 0;
    while (Ports[Index].second != SitePort)
        ++Index;
    const std::string Path = Dir.Path() + "/site" + std::to_string(Index) + ".log";
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> Lines;
    for (;;) {
        const std::string Log = ReadWholeFile(Path);
        Lines.clear();
        std::size_t Start = 0;
        // A line still being written is not counted yet.
        for (std::size_t End; (End = Log.find('\n', Start)) != std::string::npos; Start = End + 1)
            Lines.push_back(UnescapeJsonLogValue(Log.substr(Start, End - Start)));
        // As in PostedBodyList, running out of time returns what there is, possibly fewer lines
        // than AtLeast.
        if (Lines.size() >= AtLeast || std::chrono::steady_clock::now() >= Deadline) return Lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void TlsNginxServer::WriteFile(const std::string& Name, const std::string& Bytes) {
    // All sites share the one www folder, and subfolders are not supported here, unlike in
    // NginxServer.
    if (Name.empty() || Name.find('/') != std::string::npos || Name == "." || Name == "..")
        throw std::invalid_argument("not a plain file name: " + Name);
    WriteWholeFile(Dir.Path() + "/www/" + Name, Bytes);
}

// ---------------------------------------------------------------- squid

SquidServer::SquidServer(const std::string& TunnelPorts) {
    RequireProgram(SquidProgram, "squid");
    const std::string& D = Dir.Path();
    // Squid splits its configuration at white space, so a folder name with a blank would break the
    // coredump_dir line into two values.
    for (char C : D)
        if (std::isspace(static_cast<unsigned char>(C)) || C == '"')
            throw std::runtime_error("the temporary folder's name cannot go into Squid's "
                                     "configuration: " +
                                     D);
    // Started as root, Squid runs as its own user, which only needs to read
    // the configuration: its log goes to the output file through stderr.
    chmod(D.c_str(), 0755);
    std::string Output;
    for (int Attempt = 1; Attempt <= StartAttempts; ++Attempt) {
        ListenPort = ClosedLoopbackPort();
        // http_access rules are tried from the top and the first match decides. The refusal of
        // CONNECT to other ports must therefore stand before the line that admits local clients.
        // TunnelPorts goes in as it is, so it has to be in Squid's own form, such as "443 8443".
        const std::string Config = "http_port 127.0.0.1:" + std::to_string(ListenPort) +
                                   "\n"
                                   "acl localnet src 127.0.0.1/32\n"
                                   "acl CONNECT method CONNECT\n"
                                   "acl tunnel_ports port " +
                                   TunnelPorts +
                                   "\n"
                                   "http_access deny CONNECT !tunnel_ports\n"
                                   "http_access allow localnet\n"
                                   "http_access deny all\n"
                                   "cache deny all\n"
                                   "cache_mem 8 MB\n"
                                   "pid_filename none\n"
                                   "access_log none\n"
                                   "cache_log /dev/null\n"
                                   "coredump_dir " +
                                   D +
                                   "\n"
                                   "visible_hostname ombrel-test\n"
                                   "shutdown_lifetime 0 seconds\n"
                                   "netdb_filename none\n"
                                   "pinger_enable off\n"
                                   "logfile_rotate 0\n";
        WriteWholeFile(D + "/squid.conf", Config);
        // Set explicitly because a strict umask could have kept the file from Squid's own user.
        chmod((D + "/squid.conf").c_str(), 0644);
        // Squid names its shared memory segments by its service name: each
        // instance gets a name of its own, or two started at once collide
        // ("shm_open(/squid-cf__metadata.shm): File exists").
        static std::atomic<int> Instances{0};
        // The process id separates test programs running side by side, the counter the instances
        // within one: the second start in process 4000 is called ombrel4000n2. A retry counts as a
        // new start too, so it does not meet segments left by the attempt just killed.
        const std::string Service =
            "ombrel" + std::to_string(getpid()) + "n" + std::to_string(++Instances);
        // -N keeps Squid in the foreground as a single process, so the child that was forked is
        // the server itself and Stop reaches it.
        Process.Start({SquidProgram, "-N", "-n", Service, "-d", "1", "-f", D + "/squid.conf"},
                      D + "/squid.out");
        // Any answer of Squid's own tells it from another program on the port.
        bool Up = WaitUntilAnswering(Process, [&] {
            std::string Answer, Why;
            return TryExchange(ListenPort, "GET /__ombrel_ready HTTP/1.0\r\n\r\n",
                               std::chrono::seconds(2), Answer, Why) &&
                   Answer.find("squid") != std::string::npos;
        });
        if (Up) return;
        // Killed before its output is read, and before the next round calls Start, which accepts
        // no second child.
        Process.Stop(SIGKILL, 0);
        Output = ReadWholeFile(D + "/squid.out");
        // Squid can word a failed bind in two ways; either leads to another port, and anything
        // else ends the attempts.
        if (Output.find("Address already in use") == std::string::npos &&
            Output.find("Cannot open HTTP Port") == std::string::npos)
            break;
    }
    throw std::runtime_error("squid did not start on 127.0.0.1:" + std::to_string(ListenPort) +
                             " (" + Process.EndText() + "): " + Output);
}

SquidServer::~SquidServer() {
    // The configuration sets shutdown_lifetime to 0, so Squid does not wait for open connections
    // after SIGTERM; the 5 seconds are only an upper bound before SIGKILL.
    Process.Stop(SIGTERM, 5000);
}

uint16_t SquidServer::Port() const {
    return ListenPort;
}

} // namespace ombrel::test
