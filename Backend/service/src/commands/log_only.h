#pragma once

#include "logger/logger.h"
#include "process_command.h"

// A handler that logs one debug line and answers all zero; the record, if
// its command carries one, was read by the dispatcher and is dropped.
#define KESTRAVA_LOG_ONLY(name, text)                            \
    ProcessCommand::Answer name(const ProcessCommand::Record&) { \
        LOG->debug(text);                                        \
        return ProcessCommand::Answer{};                         \
    }
