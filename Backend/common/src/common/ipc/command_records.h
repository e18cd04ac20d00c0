#pragma once

// Every record of the command protocol.
#include "common/ipc/adapter_gateway_info.h"
#include "common/ipc/cmd_answer.h"
#include "common/ipc/logged_records.h"
#include "common/ipc/network_records.h"
#include "common/ipc/tunnel_records.h"
