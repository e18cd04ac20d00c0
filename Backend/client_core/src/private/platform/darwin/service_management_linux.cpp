#include "service_management.h"

#include "platform/darwin/launchd_channel.h"
#include "platform/darwin/property_list.h"

// launchd does the work; only the system domain exists here.
namespace darwin {

namespace {

bool answered(const std::optional<launchd::Words>& answer, int* error) {
    int code = kSMErrorServiceUnavailable;
    if (answer) {
        bool ok = false;
        code = QString::fromStdString(answer->front()).toInt(&ok);
        if (!ok) code = kSMErrorInternalFailure;
    }
    if (code != 0 && error) *error = code;
    return code == 0;
}

bool systemDomain(const QString& domain, int* error) {
    if (domain == kSMDomainSystemLaunchd) return true;
    if (error) *error = kSMErrorInternalFailure;
    return false;
}

}  // namespace

bool smJobBless(const QString& domain, const QString& label, AuthorizationRef authorization, int* error) {
    if (!systemDomain(domain, error)) return false;
    return answered(launchd::request({"bless", label.toStdString(), authorizationToken(authorization)}), error);
}

bool smJobRemove(const QString& domain, const QString& label, AuthorizationRef authorization, bool wait, int* error) {
    if (!systemDomain(domain, error)) return false;
    return answered(launchd::request(
                        {"remove", label.toStdString(), authorizationToken(authorization), wait ? "wait" : "nowait"}),
                    error);
}

std::optional<QVariantMap> smJobCopyDictionary(const QString& domain, const QString& label) {
    if (domain != kSMDomainSystemLaunchd) return std::nullopt;
    const std::optional<launchd::Words> answer = launchd::request({"copy", label.toStdString()});
    if (!answer || answer->size() != 2 || answer->front() != "0") return std::nullopt;
    const std::optional<QVariant> job = readPropertyList(QByteArray::fromStdString(answer->at(1)));
    if (!job || job->type() != QVariant::Map) return std::nullopt;
    return job->toMap();
}

}  // namespace darwin
