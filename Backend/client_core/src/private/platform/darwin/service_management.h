#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

#include "platform/darwin/authorization.h"

// ServiceManagement: privileged helpers installed from the application's own
// package into the system launchd domain, removed, and their jobs read back.
namespace darwin {

constexpr const char* kSMDomainSystemLaunchd = "kSMDomainSystemLaunchd";

enum SMErrorCode : int {
    kSMErrorInternalFailure = 2,
    kSMErrorInvalidSignature = 3,
    kSMErrorAuthorizationFailure = 4,
    kSMErrorToolNotValid = 5,
    kSMErrorJobNotFound = 6,
    kSMErrorServiceUnavailable = 7,
    kSMErrorJobPlistNotFound = 8,
    kSMErrorJobMustBeEnabled = 9,
    kSMErrorInvalidPlist = 10,
};

// Installs <package>/Contents/Library/LaunchServices/<label> of the calling
// program's package as /Library/PrivilegedHelperTools/<label> with its job,
// and starts it. On failure error (when given) holds the SMErrorCode.
bool smJobBless(const QString& domain, const QString& label, AuthorizationRef authorization, int* error);
// Stops the job (waiting for its end when wait is set) and forgets it; its
// files stay.
bool smJobRemove(const QString& domain, const QString& label, AuthorizationRef authorization, bool wait, int* error);
// The job's dictionary ("Label", "ProgramArguments", "PID" while it runs, ...).
std::optional<QVariantMap> smJobCopyDictionary(const QString& domain, const QString& label);

}  // namespace darwin
