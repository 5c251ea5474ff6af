// A C++ client that gSOAP generated from the WSDL our server serves (wsdl2h and
// soapcpp2, at build time) calls the worked example's server: each fault it meets
// arrives as its own typed detail, with its path. Run by run_two_processes.sh, which
// starts the server:
//   gsoap_client URL     (the bearer token in TARN_EXAMPLE_TOKEN)
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "Peertarnd3BindingProxy.h"
#include "tarnd3Binding.nsmap"

namespace {



int failures = 0;

void Check(bool ok, const std::string& what) {
    if (!ok) ++failures;
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
}

// reloadSslCertificate of `target`, with the token or without.
SOAP_ENV__Detail* ReloadCertificate(tarnd3BindingProxy& proxy, const char* target, const char* token,
                                    std::string& code) {
    proxy.soap->bearer = token;
    ns1__ManagedObjectReference ref;
    ref.__item = target;
    ref.moType = "tarn.SecurityManager";
    _ns1__UpdateSSLCertificate request;
    request.target = &ref;
    _ns1__UpdateSSLCertificateResponse response;
    const int status = proxy.UpdateSSLCertificate(&request, response);
    code = proxy.soap->fault && proxy.soap->fault->faultcode ? proxy.soap->fault->faultcode : "";
    if (status != SOAP_FAULT) {
        std::printf("the call answered %d, not a fault\n", status);
        return nullptr;
    }
    return proxy.soap->fault->detail;
}

}  // namespace

int main(int argc, char** argv) {
    const char* token = std::getenv("TARN_EXAMPLE_TOKEN");
    if (argc != 2 || token == nullptr) {
        std::fprintf(stderr, "usage: TARN_EXAMPLE_TOKEN=... gsoap_client URL\n");
        return 2;
    }
    tarnd3BindingProxy proxy(argv[1]);
    std::string code;

    SOAP_ENV__Detail* detail = ReloadCertificate(proxy, "security-manager", token, code);
    auto* config = detail ? detail->ns1__tarn_x002efault_x002eSecurityConfigFault_ : nullptr;
    Check(config != nullptr && config->msg == "no SSL certificate is configured",
          "reloadSslCertificate: tarn.fault.SecurityConfigFault, typed, with its message");

    detail = ReloadCertificate(proxy, "nobody", token, code);
    auto* unknown = detail ? detail->ns1__strata_x002ewire_x002eUnknownObject_ : nullptr;
    Check(unknown != nullptr && unknown->path == "/UpdateSSLCertificate/target" && code.ends_with("Client"),
          "an object nobody hosts: strata.wire.UnknownObject, typed, with its path, faultcode Client");

    detail = ReloadCertificate(proxy, "security-manager", nullptr, code);
    auto* refused = detail ? detail->ns1__strata_x002ewire_x002eNotAuthorized_ : nullptr;
    Check(refused != nullptr && refused->msg.find("Global.HubServer") != std::string::npos,
          "no token: strata.wire.NotAuthorized, typed, naming the privilege");

    proxy.destroy();
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
