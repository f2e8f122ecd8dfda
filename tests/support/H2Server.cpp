/*
 * Runs a Python HTTP/2 origin as a child process and turns its log, one JSON object a line, into
 * records. The constructor hands the child a fresh certificate and takes the two ports from a file
 * the child makes, so the ports are known only once that file exists. Reading the log goes back to
 * the file on each call, and waiting is repeated reading until a record matches. The trusting
 * variant points this process's certificate variables at its own authority before the server
 * starts and puts them back after it has stopped.
 */
#include "tests/support/H2Server.h"

#include "tests/support/Files.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace ombrel::test {

namespace {

std::string Text(const QJsonValue& Value) {
    return Value.toString().toStdString();
}

// The log's strings are its bytes as Latin-1 characters.
std::string Bytes(const QJsonValue& Value) {
    // toLatin1 gives one byte per character: U+00E9 becomes the byte E9, where toStdString would
    // make the two UTF-8 bytes C3 A9 of it.
    return Value.toString().toLatin1().toStdString();
}

// A key the log line lacks reads as 0, an empty string or false, so one parser serves every record
// type.
H2Record Parse(const QJsonObject& O) {
    H2Record R;
    R.Conn = O.value("conn").toInt();
    R.Type = Text(O.value("type"));
    R.Stream = O.value("stream").toInt();
    for (const QJsonValue& Flag : O.value("flags").toArray())
        R.Flags.push_back(Text(Flag));
    R.Length = O.value("length").toInteger();
    for (const QJsonValue& Field : O.value("headers").toArray()) {
        const QJsonArray Pair = Field.toArray();
        R.Headers.emplace_back(Bytes(Pair.at(0)), Bytes(Pair.at(1)));
    }
    R.Error = Text(O.value("error"));
    R.Last = O.value("last").toInt();
    R.Debug = Bytes(O.value("debug"));
    R.Increment = O.value("increment").toInteger();
    const QJsonObject Settings = O.value("settings").toObject();
    // QJsonObject iterates in key order, so the items come sorted by name and not as the frame
    // carried them.
    for (auto I = Settings.begin(); I != Settings.end(); ++I)
        R.Settings.push_back(I.key().toStdString() + "=" + std::to_string(I.value().toInteger()));
    R.Data = Bytes(O.value("data"));
    R.Tls = O.value("tls").toBool();
    R.Alpn = Text(O.value("alpn"));
    R.Text = Bytes(O.value(R.Type == "HTTP/1.1" ? "head" : "text"));
    return R;
}

} // namespace

bool H2Record::HasFlag(const std::string& Name) const {
    for (const std::string& Flag : Flags)
        if (Flag == Name) return true;
    return false;
}

// Names compare byte for byte, case included.
std::optional<std::string> H2Record::Field(const std::string& Name) const {
    for (const auto& [Key, Value] : Headers)
        if (Key == Name) return Value;
    return std::nullopt;
}

H2Server::H2Server(const TestAuthority& Issuer) {
    CertificateSpec Spec;
    Spec.CommonName = "localhost";
    Spec.DnsNames = {"localhost"};
    Spec.IpAddresses = {"127.0.0.1"};
    std::string Cert, Key;
    Issuer.Issue(Spec, Cert, Key);
    WriteAll(Dir.Path() + "/h2.crt", Cert);
    WriteAll(Dir.Path() + "/h2.key", Key);
    const std::string PortFile = Dir.Path() + "/h2.port";
    Process.Start({"/usr/bin/python3", OMBREL_H2_SERVER, Dir.Path() + "/h2.crt",
                   Dir.Path() + "/h2.key", PortFile, Dir.Path() + "/frames.log"},
                  Dir.Path() + "/h2.out");
    // A child that ends early fails the start at once instead of using up the 10 seconds. On the
    // throw the members are destroyed, Process first, which kills the child before its folder
    // goes.
    const auto Limit = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(PortFile)) {
        if (!Process.Running() || std::chrono::steady_clock::now() > Limit)
            throw std::runtime_error("the HTTP/2 origin did not start: " + Process.EndText() +
                                     "\n" + ReadAll(Dir.Path() + "/h2.out"));
        std::this_thread::sleep_for(5ms);
    }
    std::ifstream In(PortFile);
    int Secure = 0, Clear = 0;
    // The TLS port comes first in the file, then the plain one.
    In >> Secure >> Clear;
    SecurePort = static_cast<uint16_t>(Secure);
    ClearPort = static_cast<uint16_t>(Clear);
}

H2Server::~H2Server() {
    Process.Stop(SIGTERM, 2000);
}

std::string H2Server::Url(bool Tls, const std::string& Path) const {
    return std::string(Tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(Tls ? SecurePort : ClearPort) + Path;
}

std::vector<H2Record> H2Server::Records() const {
    std::vector<H2Record> All;
    std::istringstream Lines(ReadAll(Dir.Path() + "/frames.log"));
    std::string Line;
    while (std::getline(Lines, Line)) {
        const QJsonDocument Doc =
            QJsonDocument::fromJson(QByteArray(Line.data(), static_cast<qsizetype>(Line.size())));
        // A line being written is whole only once its end came.
        if (Doc.isObject()) All.push_back(Parse(Doc.object()));
    }
    return All;
}

std::optional<H2Record> H2Server::WaitFor(const std::function<bool(const H2Record&)>& Match,
                                          std::chrono::milliseconds Limit, std::size_t From) const {
    // The log is read before the clock is checked, so even a Limit of zero gets one full look. A
    // From past the end matches nothing until the log has grown beyond it.
    const auto End = std::chrono::steady_clock::now() + Limit;
    for (;;) {
        const std::vector<H2Record> All = Records();
        for (std::size_t I = From; I < All.size(); ++I)
            if (Match(All[I])) return All[I];
        if (std::chrono::steady_clock::now() > End) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

TrustedH2Server::TrustedH2Server() {
    for (const char* Name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        const char* Value = getenv(Name);
        // An unset variable is kept apart from an empty one, and the value is copied because the
        // setenv calls below may overwrite what getenv pointed to.
        Before.emplace_back(Name, Value ? std::optional<std::string>(Value) : std::nullopt);
    }
    WriteAll(Dir.Path() + "/trusted.pem", Root.CertificatePem());
    // The folder stays empty, so it adds no authority to the one in trusted.pem.
    std::filesystem::create_directory(Dir.Path() + "/certs");
    setenv("SSL_CERT_FILE", (Dir.Path() + "/trusted.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", (Dir.Path() + "/certs").c_str(), 1);
    Server = std::make_unique<H2Server>(Root);
}

TrustedH2Server::~TrustedH2Server() {
    // The server goes first, while the environment it ran under still stands.
    Server.reset();
    for (const auto& [Name, Value] : Before)
        if (Value)
            setenv(Name.c_str(), Value->c_str(), 1);
        else
            unsetenv(Name.c_str());
}

} // namespace ombrel::test
