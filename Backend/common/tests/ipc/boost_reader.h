#pragma once

#include <sstream>
#include <string>
#include <string_view>

#include "common/ipc/archive_text.h"

// Boost's own (lenient) reader, as the reference the checked reader is
// compared with.
template <class Record>
Record boostLoad(std::string_view payload) {
    std::istringstream stream{std::string(payload)};
    boost::archive::text_iarchive archive(stream, ServiceCommunication::kArchiveFlags);
    Record record{};
    archive >> record;
    return record;
}
