#include "authorization.h"

#include <cstdlib>

#include "platform/darwin/launchd_channel.h"

// launchd grants the rights (granted unless the machine's administrator set
// them to be denied or cancelled) and runs the privileged tools; the
// reference is launchd's token for this process's grant.
namespace darwin {

struct AuthorizationOpaqueRef {
    std::string token;
};

namespace {
OSStatus statusOf(const std::string& word) {
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0') return errAuthorizationInternal;
    return static_cast<OSStatus>(value);
}
}  // namespace

OSStatus authorizationCreate(const std::vector<AuthorizationItem>& rights, AuthorizationFlags flags,
                             AuthorizationRef* authorization) {
    if (!authorization) return errAuthorizationInternal;
    *authorization = nullptr;
    launchd::Words words{"authorize", std::to_string(flags)};
    for (const AuthorizationItem& item : rights) words.push_back(item.name);
    const std::optional<launchd::Words> answer = launchd::request(words);
    if (!answer) return errAuthorizationInternal;
    const OSStatus status = statusOf(answer->front());
    if (status != errAuthorizationSuccess) return status;
    if (answer->size() != 2) return errAuthorizationInternal;
    *authorization = new AuthorizationOpaqueRef{answer->at(1)};
    return errAuthorizationSuccess;
}

OSStatus authorizationFree(AuthorizationRef authorization, AuthorizationFlags) {
    if (!authorization) return errAuthorizationInternal;
    launchd::request({"free", authorization->token});
    delete authorization;
    return errAuthorizationSuccess;
}

OSStatus authorizationExecuteWithPrivileges(AuthorizationRef authorization, const std::string& tool, AuthorizationFlags,
                                            const std::vector<std::string>& arguments) {
    if (!authorization) return errAuthorizationInternal;
    launchd::Words words{"execute", authorization->token, tool};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const std::optional<launchd::Words> answer = launchd::request(words);
    if (!answer) return errAuthorizationInternal;
    return statusOf(answer->front());
}

std::string authorizationToken(AuthorizationRef authorization) {
    return authorization ? authorization->token : std::string();
}

}  // namespace darwin
