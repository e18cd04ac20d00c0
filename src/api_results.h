#pragma once

#include <QString>

// Every reply record starts with a status: 0 success, 1 failure, 4 invalid
// reply, 6 too many requests, 7 not authorised, 8 not set.
struct RequestResult {
    int status = 8;
    QString message;
};

struct LastVersionGettingResult : RequestResult {
    QString version;
    QString url;
    int version_int = 0;
};

struct AppConfigGettingResult {
    int status = 1;
    QString message;
    QString trustpilotUrl;
    QString feedbackUrl;
    int adPerDay = -1;
    int adShowsDelay = -1;
};

struct IpGettingResult {
    int status = 8;
    QString message;
    bool hasIp = false;
    QString ip;
    QString countryCode;
    QString countryName;
    QString city;
};
