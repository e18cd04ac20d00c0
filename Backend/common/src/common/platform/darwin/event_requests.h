#pragma once

#include <functional>
#include <string>

namespace darwin {

class RunLoop;

// Carries out one request of the event channel on the loop's thread and
// answers it once everything it caused has been delivered: "ok ..." with what
// happened, or "error ...". The words are listed by eventRequestHelp().
void handleEventRequest(const std::string& request, RunLoop& loop, std::function<void(const std::string&)> reply);

std::string eventRequestHelp();

}  // namespace darwin
