// tarn-call: calls a running server from a shell, values as JSON (orbit/wire/Json.h),
// the calls themselves as SOAP through the HTTP client adapter.
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "orbit/Host.h"
#include "orbit/Orbit.h"
#include "orbit/wire/Faults.h"
#include "orbit/wire/HttpClient.h"
#include "orbit/wire/Json.h"

namespace {

using Orbit::Wire::ClientSettings;

// Exit codes.
constexpr int kResult = 0, kFault = 1, kBadInput = 2, kTransport = 3;

// main prints this text word for word for --help or -h. The option defaults and exit codes it
// states match Options, Parse, Call and main, so a change to one of them needs a change here too.
constexpr const char* kHelp = R"(usage: tarn-call [OPTIONS] URL COMMAND

Calls a running server from a shell: values are JSON, shaped by the records of the
API version spoken, which is the newest that both this tool and the server know
unless --api-version names one.

Commands:
  versions                      the API versions the server serves
  list                          the objects the server hosts (type and id)
  describe NAME                 a type (tarn.LockStresser) or a member
                                (tarn.LockStresser.AcquireLock): parameters with
                                their JSON shape, result, faults, privilege, versions
  TYPE:ID.MEMBER [-d DATA]      calls a method with its arguments by parameter name,
                                or reads a property; prints the result as JSON
DATA is JSON text, @FILE to read it from a file, or @- for standard input; {} when
absent.

Options:
  --api-version NAME     speak this version instead of negotiating one
  --token-env VAR        a bearer token from this environment variable (TARN_TOKEN)
  --token-file FILE      a bearer token from this file
  --user NAME            Basic credentials (over TLS only); the password comes from
                         --password-env VAR (TARN_PASSWORD) or else a prompt
  --password-env VAR     the variable that holds the Basic password
  --cacert FILE          trust the CAs of this PEM file for TLS
  --insecure             TLS without verifying the server (encrypted, to anyone)
  --timeout SECONDS      of each request (30)
  --wait                 for a task method: follow the task it starts until it
                         ends and print what it ended with instead of the task
  --wait-timeout SECONDS give up waiting after this long (the task goes on; exit 3)
  -v                     show the SOAP envelopes of the call on standard error
  --help, --version

Credentials never go on the command line. A fault is printed as JSON on standard
error: {"_type": class, "msg": message, "path": where}.

Exit codes: 0 a result, 1 a fault of the call, 2 usage or bad input (bad JSON names
its line and column, a wrong argument its path), 3 transport (cannot connect, TLS,
timeout).

Examples:
  tarn-call http://127.0.0.1:40123/orbit versions
  TARN_TOKEN=... tarn-call http://127.0.0.1:40123/orbit list
  tarn-call http://127.0.0.1:40123/orbit describe tarn.LockStresser.AcquireLock
  tarn-call http://127.0.0.1:40123/orbit tarn.LockStresser:lock-stresser.AcquireLock \
      -d '{"objects": [{"_type": "tarn.LockStresser", "id": "a"}], "mode": "x",
           "holdDurationMillis": 10, "iters": 1, "durationBetweenItersMillis": 0}'
  echo '{"message": "here"}' | tarn-call URL tarn.DebugManager:debug-manager.markLogs -d @-
  tarn-call --wait URL tarn.DebugManager:debug-manager.traceOperation \
      -d '{"mo": {"_type": "tarn.ServiceInstance", "id": "service-instance"}, "method": "tarn.ServiceInstance.debugManager"}'
)";

// Thrown for a bad command line or bad input; main turns it into kBadInput and points the user to
// --help.
struct Usage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Filled in only by Parse. tokenEnv and passwordEnv hold the names of environment variables, never
// the secrets themselves.
struct Options {
    std::string url;
    std::vector<std::string> command;
    // Empty when -d was not given; Call then uses "{}".
    std::optional<std::string> data;
    std::string apiVersion;
    std::string tokenEnv = "TARN_TOKEN";
    std::string tokenFile;
    std::string user;
    std::string passwordEnv = "TARN_PASSWORD";
    std::string caFile;
    bool insecure = false;
    int timeoutSeconds = 30;
    bool wait = false;
    // Zero means no limit: Call sets a wait timeout only when this is above zero.
    int waitSeconds = 0;  // none
    bool verbose = false;
};

// Reads to the end of the stream byte for byte, with no whitespace skipping.
std::string ReadAll(std::istream& in) { return {std::istreambuf_iterator<char>(in), {}}; }

// A file that cannot be opened is a Usage error, so it exits with 2 and not as a transport
// failure.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Usage("cannot read " + path);
    return ReadAll(in);
}

// Text that is not a number, or is out of range, makes stoi throw. The throw is swallowed and
// leaves seconds at 0, which then fails the check. Trailing text is refused too: "10s" parses as
// 10 with end at 2, not 3. Zero and negative values are refused as well.
int Seconds(const std::string& option, const std::string& text) {
    std::size_t end = 0;
    int seconds = 0;
    try {
        seconds = std::stoi(text, &end);
    } catch (const std::exception&) {
    }
    if (seconds <= 0 || end != text.size()) throw Usage(option + " takes whole seconds");
    return seconds;
}

// A single pass in which options may come anywhere. The value lambda takes the next word and fails
// if there is none. The first word that is not an option is the URL, and the others form the
// command. A lone "-" counts as a word, and an option given twice keeps its last value.
Options Parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    auto value = [&](std::size_t& i) -> const std::string& {
        if (i + 1 >= args.size()) throw Usage(args[i] + " needs a value");
        return args[++i];
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--api-version") o.apiVersion = value(i);
        else if (a == "--token-env") o.tokenEnv = value(i);
        else if (a == "--token-file") o.tokenFile = value(i);
        else if (a == "--user") o.user = value(i);
        else if (a == "--password-env") o.passwordEnv = value(i);
        else if (a == "--cacert") o.caFile = value(i);
        else if (a == "--insecure") o.insecure = true;
        else if (a == "-v") o.verbose = true;
        else if (a == "-d") o.data = value(i);
        else if (a == "--wait") o.wait = true;
        else if (a == "--timeout") o.timeoutSeconds = Seconds(a, value(i));
        else if (a == "--wait-timeout") o.waitSeconds = Seconds(a, value(i));
        else if (a.starts_with("-") && a != "-") throw Usage("unknown option " + a);
        else if (o.url.empty()) o.url = a;
        else o.command.push_back(a);
    }
    // Each path through Run reads command[0], so the command must not be empty.
    if (o.url.empty() || o.command.empty()) throw Usage("a URL and a command, please");
    return o;
}

// The password of Basic credentials, from the environment or typed without echo.
std::string Password(const Options& o) {
    // The variable wins whenever it is set, even to an empty string, since getenv then returns a
    // non-null pointer.
    if (const char* password = std::getenv(o.passwordEnv.c_str())) return password;
    std::ifstream tty("/dev/tty");
    // The prompt goes to standard error, and the line is read from /dev/tty, so standard output
    // and standard input stay free for data.
    if (!tty || !isatty(STDERR_FILENO)) throw Usage("no password: set " + o.passwordEnv + " or run on a terminal");
    std::cerr << "password for " << o.user << ": " << std::flush;
    termios saved{};
    const int fd = STDIN_FILENO;
    // echoOff records whether the settings of standard input could be read. The settings are
    // changed and put back only in that case.
    const bool echoOff = tcgetattr(fd, &saved) == 0;
    if (echoOff) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSANOW, &quiet);
    }
    std::string password;
    std::getline(tty, password);
    if (echoOff) tcsetattr(fd, TCSANOW, &saved);
    // Ends the prompt line, since the Enter key was typed without echo.
    std::cerr << "\n";
    return password;
}

// Only one credential is set, in this order: Basic with --user, then the token file, then the
// token variable. With none of them, the request carries no credentials.
ClientSettings Settings(const Options& o) {
    ClientSettings s;
    s.url = o.url;
    s.apiVersion = o.apiVersion;
    s.caFile = o.caFile;
    s.insecureSkipVerification = o.insecure;
    s.callTimeout = std::chrono::seconds(o.timeoutSeconds);
    s.maxConnections = 1;
    if (!o.user.empty()) {
        s.basicUser = o.user;
        s.basicPassword = Password(o);
    } else if (!o.tokenFile.empty()) {
        s.bearerToken = ReadFile(o.tokenFile);
        // Strips the trailing line endings a token file usually has, so "abc\r\n" becomes "abc".
        while (!s.bearerToken.empty() && (s.bearerToken.back() == '\n' || s.bearerToken.back() == '\r'))
            s.bearerToken.pop_back();
    } else if (const char* token = std::getenv(o.tokenEnv.c_str())) {
        s.bearerToken = token;
    }
    if (o.verbose)
        s.trace = [](std::string_view what, std::string_view text) { std::cerr << "-- " << what << "\n" << text << "\n"; };
    // Checks the name only against this build's version map, and only after the credentials are
    // gathered, so a password prompt can come before this error.
    if (!o.apiVersion.empty() && Orbit::GetVersionMap()->GetVersion(o.apiVersion) == nullptr)
        throw Usage("no API version named " + o.apiVersion + " is known here ('tarn-call URL versions' lists the server's)");
    return s;
}

// The member a call names, "TYPE:ID.MEMBER", as the version sees it.
Orbit::ManagedMethod* MemberOf(const Orbit::Version& version, const std::string& target, std::string& id) {
    // The type name ends at the first colon and the member name starts after the last dot. For
    // tarn.LockStresser:lock-stresser.AcquireLock that gives type tarn.LockStresser, id
    // lock-stresser and member AcquireLock. dot < colon refuses a target with no dot after the
    // colon, while an empty id is let through.
    const std::size_t colon = target.find(':');
    const std::size_t dot = target.rfind('.');
    if (colon == std::string::npos || dot == std::string::npos || dot < colon)
        throw Usage("a call is TYPE:ID.MEMBER, not " + target);
    const std::string typeName = target.substr(0, colon);
    const std::string memberName = target.substr(dot + 1);
    id = target.substr(colon + 1, dot - colon - 1);
    auto* type = dynamic_cast<Orbit::ManagedObjectType*>(Orbit::GetTypeMap()->GetType(typeName));
    if (type == nullptr || !type->IsVisible(const_cast<Orbit::Version*>(&version)))
        throw Usage("no managed type " + typeName + " in " + version.GetName());
    // Walks from the named type up through its managed bases, so inherited members are found too.
    // A member matches by name or by WSDL name, and the first visible match wins, the derived type
    // before its bases. The pointer returned still belongs to the type.
    for (Orbit::ManagedObjectType* t = type; t != nullptr; t = t->GetBaseManagedType())
        for (const auto& member : t->GetMembers())
            if ((member->GetName() == memberName || member->GetWsdlName() == memberName) && member->IsVisible(&version))
                return member.Get();
    throw Usage(typeName + " has no member " + memberName + " in " + version.GetName() + " ('tarn-call URL describe " +
                typeName + "' lists them)");
}

// The adapter fixes the API version, and both the JSON codec and the member lookup follow it, so
// the arguments are shaped by the same records the call is sent with.
int Call(const Options& o, ClientSettings settings) {
    Kernite::Ref<Orbit::Wire::HttpAdapter> adapter(new Orbit::Wire::HttpAdapter(settings));
    const Orbit::Version& version = adapter->GetVersion();
    if (o.verbose) std::cerr << "-- API version " << version.GetName() << "\n";
    const Orbit::Wire::JsonCodec json(version);
    std::string id;
    Orbit::ManagedMethod* member = MemberOf(version, o.command[0], id);
    std::string data = o.data.value_or("{}");
    if (data == "@-") data = ReadAll(std::cin);
    else if (data.starts_with("@")) data = ReadFile(data.substr(1));
    Kernite::RefVector<Orbit::Any> args;
    try {
        // The "/args" root makes a decoding fault name the path of the bad argument; such a fault
        // leaves with kBadInput, not kFault.
        args = json.DecodeArguments(*member, data, "/args");
    } catch (const Orbit::MethodFault::Exception& e) {
        std::cerr << json.EncodeFault(*e.GetFault()) << "\n";
        return kBadInput;
    }
    // Checked only after the arguments decode, so bad JSON is reported ahead of misuse of --wait.
    if (o.wait && !member->IsTask()) throw Usage("--wait: " + o.command[0] + " is no task method");
    Kernite::Ref<Orbit::Any> result;
    try {
        adapter->Invoke(id, member, args, result, nullptr);
        if (!o.wait) {
            std::cout << json.EncodeResult(*member, result.Get()) << "\n";
            return kResult;
        }
        auto* task = Kernite::NarrowToType<Orbit::MoRef, Orbit::Any>(result.Get());
        // Throws a TransportError, which main turns into exit code 3.
        if (task == nullptr) throw Orbit::Wire::TransportError("the server answered a task method with no task");
        if (o.verbose) std::cerr << "-- waiting for " << task->ToString() << "\n";
        Orbit::TaskWaitSettings waiting;
        if (o.waitSeconds > 0) waiting.timeout = std::chrono::seconds(o.waitSeconds);
        // What the task ended with, as anyType: its class is the declared result's or a subclass.
        std::cout << json.EncodeValue(Orbit::WaitForTask(adapter.Get(), task, waiting).Get()) << "\n";
        return kResult;
    } catch (const Orbit::MethodFault::Exception& e) {
        std::cerr << json.EncodeFault(*e.GetFault()) << "\n";
        return kFault;
    } catch (const Orbit::TaskWaitTimeout& e) {
        std::cerr << "tarn-call: " << e.what() << "\n";
        return kTransport;
    }
}

// Settings runs first for every command, so credentials and the --api-version check come before
// any command is handled.
int Run(const Options& o) {
    ClientSettings settings = Settings(o);
    const std::string& command = o.command[0];
    // versions and list take no further words. With extra words they fall through to the "one call
    // at a time" error.
    if ((command == "versions" || command == "list") && o.command.size() == 1) {
        std::cout << Orbit::Wire::FetchDiscovery(settings, command == "list" ? "objects" : "versions");
        return kResult;
    }
    if (command == "describe") {
        if (o.command.size() != 2) throw Usage("describe takes one name");
        // describe builds an adapter only for its version, and reads the records of that version.
        Kernite::Ref<Orbit::Wire::HttpAdapter> adapter(new Orbit::Wire::HttpAdapter(settings));
        const std::string text = Orbit::Wire::DescribeJson(adapter->GetVersion(), o.command[1]);
        if (text.empty()) throw Usage("no type or member " + o.command[1] + " in " + adapter->GetVersion().GetName());
        std::cout << text << "\n";
        return kResult;
    }
    if (o.command.size() != 1) throw Usage("one call at a time");
    return Call(o, settings);
}

}  // namespace

int main(int argc, char** argv) {
    // Every argument is scanned before Parse runs, so --help or --version anywhere wins, even when
    // it stands where another option's value would be.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            return kResult;
        }
        if (a == "--version") {
            std::cout << "tarn-call " << TARN_VERSION << "\n";
            return kResult;
        }
    }
    // The handlers are tried in order, so the std::exception handler must stay last; Usage derives
    // from std::runtime_error and would be caught there if it came below.
    try {
        return Run(Parse(argc, argv));
    } catch (const Usage& e) {
        std::cerr << "tarn-call: " << e.what() << " (tarn-call --help)\n";
        return kBadInput;
    } catch (const Orbit::Wire::TransportError& e) {
        std::cerr << "tarn-call: " << e.what() << "\n";
        return kTransport;
    } catch (const Orbit::MethodFault::Exception& e) {
        // Faults that escape Call are encoded with the last version in the local map, since no
        // negotiated version is at hand here.
        const auto versions = Orbit::GetVersionMap()->GetVersions();
        std::cerr << Orbit::Wire::JsonCodec(*versions.back()).EncodeFault(*e.GetFault()) << "\n";
        return kFault;
    } catch (const Kernite::InvalidArgumentException& e) {
        std::cerr << "tarn-call: " << e.what() << "\n";
        return kBadInput;
    } catch (const std::exception& e) {
        std::cerr << "tarn-call: " << e.what() << "\n";
        return kTransport;
    }
}
