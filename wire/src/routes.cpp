#include "routes.h"

#include <sstream>

#include "orbit/wire/Http.h"
#include "orbit/wire/Wsdl.h"

namespace Orbit::Wire {

std::unique_ptr<PreparedCall> Router::Route(const RouteRequest& request, Answer& answer) const {
    const std::size_t question = request.target.find('?');
    const std::string_view path = request.target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : request.target.substr(question + 1);
    if (path != kServicePath) {
        answer = TextAnswer(404, "no service at " + std::string(path) + "; the service path is " + kServicePath);
    } else if (request.method == "POST") {
        return _calls.Prepare(request.soapAction, request.authorization, request.body, request.peer, request.overTls,
                              answer);
    } else if (request.method == "GET") {
        answer = Wsdl(query);
    } else {
        answer = TextAnswer(405, "the service takes POST (calls) and GET ?wsdl&version=<version name>");
        answer.allow = "GET, POST";
    }
    return nullptr;
}

Answer Router::Wsdl(std::string_view query) const {
    bool wsdl = false;
    std::string versionName;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair == "wsdl" || pair == "wsdl=") wsdl = true;
        else if (pair.starts_with("version=")) versionName = std::string(pair.substr(8));
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    if (!wsdl) return TextAnswer(400, "GET serves only ?wsdl&version=<version name>");
    Version* version = GetVersionMap()->GetVersion(versionName);
    if (version == nullptr || version->GetServiceNamespace().empty())
        return TextAnswer(404, "no API version named '" + versionName + "'");
    std::ostringstream out;
    WriteWsdl(*version, out, _url);
    return Answer{200, kXmlContentType, std::move(out).str()};
}

}  // namespace Orbit::Wire
